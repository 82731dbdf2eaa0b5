// commodities: each broker is an object on the session bus with a bus name
// of its own, served by the messaging layer's I/O thread; a Command call
// becomes a CxMsg on the broker's port. The controller's side lists the
// brokers and calls them over a short-lived connection of the caller's.
#include "platform/commodities.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "messaging/bus_object.h"
#include "messaging/fault.h"
#include "platform/utility.h"

namespace {

constexpr const char* kBrokerPrefix = "stakko.Broker.";
constexpr const char* kBrokerPath = "/stakko/Broker";
constexpr const char* kBrokerInterface = "stakko.Broker1";
constexpr uint64_t kInfoTimeoutUsec = 5 * 1000 * 1000;     // a broker answers at once
constexpr uint64_t kCommandTimeoutUsec = 10 * 1000 * 1000;

std::atomic<uint32_t> broker_count{0};  // numbers this process's bus names

}  // namespace

struct CxObj {
  std::string name;   // as shown on the bus (UTF-8)
  std::string title;
  std::string descr;
  int32_t pri = 0;
  MsgPort* port = nullptr;       // nb_Port
  std::atomic<bool> active{false};  // read by the I/O thread
  BusObject* object = nullptr;
};

namespace {

// Length of the UTF-8 sequence at p (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it is not one.
size_t Utf8Length(const unsigned char* p) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (length == 0 || c > 0xF4) return 0;
  uint32_t code = c & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Bus strings must be UTF-8: a text that is not is taken as Latin-1.
std::string ToBusText(const char* text) {
  if (!text) return "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool valid = true;
  for (size_t i = 0; p[i];) {
    size_t length = Utf8Length(p + i);
    if (!length) {
      valid = false;
      break;
    }
    i += length;
  }
  if (valid) return text;
  std::string out;
  for (; *p; p++) {
    if (*p < 0x80) {
      out += char(*p);
    } else {
      out += char(0xC0 | (*p >> 6));
      out += char(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

bool KnownCommand(int32_t id) {
  return id == CXCMD_DISABLE || id == CXCMD_ENABLE || id == CXCMD_KILL;
}

// --- the broker object (I/O thread) ----------------------------------------------

int OnInfo(sd_bus_message* call, void* userdata, sd_bus_error*) {
  CxObj* broker = static_cast<CxObj*>(userdata);
  return sd_bus_reply_method_return(call, "sssib", broker->name.c_str(), broker->title.c_str(),
                                    broker->descr.c_str(), broker->pri, int(broker->active.load()));
}

int OnCommand(sd_bus_message* call, void* userdata, sd_bus_error*) {
  CxObj* broker = static_cast<CxObj*>(userdata);
  int32_t id = 0;
  if (sd_bus_message_read(call, "i", &id) <= 0) {
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Command takes a number");
  }
  if (!KnownCommand(id)) {
    return sd_bus_reply_method_errorf(call, "stakko.Broker1.Error.UnknownCommand",
                                      "No command %d (disable 15, enable 17, kill 23)", int(id));
  }
  CxMsg* message = reinterpret_cast<CxMsg*>(CreateLayerMessage(sizeof(CxMsg)));
  if (!message) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NO_MEMORY, "No memory");
  message->cxm_Type = CXM_COMMAND;
  message->cxm_ID = id;
  if (!QueueLayerMessage(broker->port, &message->cxm_Message)) {
    return sd_bus_reply_method_errorf(call, "stakko.Broker1.Error.NoPort",
                                      "The broker's port is gone");
  }
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kBrokerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Info", "", "sssib", OnInfo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Command", "i", "", OnCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// --- the controller's calls -----------------------------------------------------

// A call to another program, never starting one.
sd_bus_message* NewCall(sd_bus* bus, const char* destination, const char* member) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, destination, kBrokerPath, kBrokerInterface,
                                     member) < 0) {
    return nullptr;
  }
  sd_bus_message_set_auto_start(call, 0);
  return call;
}

bool ReadInfo(sd_bus* bus, const char* busName, BrokerEntry* entry) {
  sd_bus_message* call = NewCall(bus, busName, "Info");
  sd_bus_message* reply = nullptr;
  sd_bus_error error{nullptr, nullptr, 0};
  const char* name = nullptr;
  const char* title = nullptr;
  const char* descr = nullptr;
  int32_t pri = 0;
  int active = 0;
  bool ok = call && sd_bus_call(bus, call, kInfoTimeoutUsec, &error, &reply) >= 0 &&
            sd_bus_message_read(reply, "sssib", &name, &title, &descr, &pri, &active) > 0;
  if (ok) {
    entry->busName = busName;
    entry->name = name;
    entry->title = title;
    entry->descr = descr;
    entry->pri = pri;
    entry->active = active != 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return ok;
}

uint32_t PidOf(sd_bus* bus, const char* busName) {
  sd_bus_message* reply = nullptr;
  uint32_t pid = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr, &reply,
                         "s", busName) < 0 ||
      sd_bus_message_read(reply, "u", &pid) <= 0) {
    pid = 0;
  }
  sd_bus_message_unref(reply);
  return pid;
}

}  // namespace

CxObj* CxBroker(const NewBroker* nb, int32_t* error) {
  int32_t code = CBERR_SYSERR;
  CxObj* broker = nullptr;
  if (ShouldFail(FAULT_BROKER) || !nb || !nb->nb_Name || !nb->nb_Port) goto done;
  if (nb->nb_Version > NB_VERSION) {
    code = CBERR_VERSION;
    goto done;
  }
  broker = new CxObj;
  broker->name = ToBusText(nb->nb_Name);
  broker->title = ToBusText(nb->nb_Title);
  broker->descr = ToBusText(nb->nb_Descr);
  broker->pri = nb->nb_Pri;
  broker->port = nb->nb_Port;
  if (nb->nb_Unique & NBU_UNIQUE) {
    std::vector<BrokerEntry> brokers;
    if (!ListBrokers(&brokers)) goto fail;
    for (const BrokerEntry& other : brokers) {
      if (Stricmp(other.name.c_str(), broker->name.c_str()) == 0) {
        code = CBERR_DUP;
        goto fail;
      }
    }
  }
  {
    char busName[64];
    std::snprintf(busName, sizeof busName, "%sp%ld_%u", kBrokerPrefix, long(getpid()),
                  unsigned(broker_count.fetch_add(1)));
    broker->object = OpenBusObject(busName, kBrokerPath, kBrokerInterface, kBrokerVtable, broker);
  }
  if (!broker->object) goto fail;
  code = CBERR_OK;
  goto done;
fail:
  delete broker;
  broker = nullptr;
done:
  if (error) *error = code;
  return broker;
}

int32_t ActivateCxObj(CxObj* broker, int32_t activate) {
  if (!broker) return 0;
  return broker->active.exchange(activate != 0) ? 1 : 0;
}

void DeleteCxObj(CxObj* broker) {
  if (!broker) return;
  CloseBusObject(broker->object);
  delete broker;
}

uint32_t CxMsgType(const CxMsg* message) { return message ? message->cxm_Type : 0; }

int32_t CxMsgID(const CxMsg* message) { return message ? message->cxm_ID : 0; }

bool ListBrokers(std::vector<BrokerEntry>* out) {
  out->clear();
  sd_bus* bus = OpenSessionConnection();
  if (!bus) return false;
  sd_bus_message* reply = nullptr;
  char** names = nullptr;
  bool ok = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") >= 0 &&
            sd_bus_message_read_strv(reply, &names) >= 0;
  for (char** name = names; ok && *name; name++) {
    BrokerEntry entry;
    // A broker gone since the list was made is left out.
    if (std::strncmp(*name, kBrokerPrefix, std::strlen(kBrokerPrefix)) != 0 ||
        !ReadInfo(bus, *name, &entry)) {
      continue;
    }
    entry.pid = PidOf(bus, *name);
    out->push_back(std::move(entry));
  }
  for (char** name = names; name && *name; name++) free(*name);
  free(names);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  std::sort(out->begin(), out->end(), [](const BrokerEntry& a, const BrokerEntry& b) {
    return std::tie(a.name, a.pid, a.busName) < std::tie(b.name, b.pid, b.busName);
  });
  return ok;
}

bool SendBrokerCommand(const char* busName, int32_t id, std::string* why) {
  sd_bus* bus = busName ? OpenSessionConnection() : nullptr;
  if (!bus) {
    if (why) *why = busName ? "no session bus reachable" : "no broker given";
    return false;
  }
  sd_bus_message* call = NewCall(bus, busName, "Command");
  sd_bus_message* reply = nullptr;
  sd_bus_error error{nullptr, nullptr, 0};
  bool ok = call && sd_bus_message_append(call, "i", id) >= 0 &&
            sd_bus_call(bus, call, kCommandTimeoutUsec, &error, &reply) >= 0;
  if (!ok && why) *why = error.message ? error.message : error.name ? error.name : "the call failed";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return ok;
}
