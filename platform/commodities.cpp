// commodities: each broker is an object on the session bus with a bus name
// of its own, served by the messaging layer's service thread; a Command call
// becomes a CxMsg on the broker's port. The controller's side lists the
// brokers and calls them over a short-lived connection of the caller's.
#include "platform/commodities.h"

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
constexpr uint64_t kPidTimeoutUsec = 10 * 1000 * 1000;     // the bus itself

std::atomic<uint32_t> broker_count{0};  // numbers this process's bus names

}  // namespace

struct CxObj {
  std::string name;   // as shown on the bus (UTF-8)
  std::string title;
  std::string descr;
  int32_t pri = 0;
  MsgPort* port = nullptr;       // nb_Port
  std::atomic<bool> active{false};  // read by the service thread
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

// --- the broker object (service thread) -----------------------------------------------

void OnInfo(void* userdata, const BusValues*, BusAnswer* answer) {
  CxObj* broker = static_cast<CxObj*>(userdata);
  answer->values.count = 5;
  answer->values.value[0] = {'s', 0, broker->name.c_str()};
  answer->values.value[1] = {'s', 0, broker->title.c_str()};
  answer->values.value[2] = {'s', 0, broker->descr.c_str()};
  answer->values.value[3] = {'i', broker->pri, nullptr};
  answer->values.value[4] = {'b', broker->active.load() ? 1 : 0, nullptr};
}

void OnCommand(void* userdata, const BusValues* in, BusAnswer* answer) {
  CxObj* broker = static_cast<CxObj*>(userdata);
  int32_t id = int32_t(in->value[0].number);
  if (!KnownCommand(id)) {
    std::snprintf(answer->text, sizeof answer->text, "No command %d (disable 15, enable 17, kill 23)", int(id));
    answer->errorName = "stakko.Broker1.Error.UnknownCommand";
    answer->errorText = answer->text;
    return;
  }
  CxMsg* message = reinterpret_cast<CxMsg*>(CreateLayerMessage(sizeof(CxMsg)));
  if (!message) {
    answer->errorName = "org.freedesktop.DBus.Error.NoMemory";
    answer->errorText = "No memory";
    return;
  }
  message->cxm_Type = CXM_COMMAND;
  message->cxm_ID = id;
  if (!QueueLayerMessage(broker->port, &message->cxm_Message)) {
    answer->errorName = "stakko.Broker1.Error.NoPort";
    answer->errorText = "The broker's port is gone";
  }
}

const BusMethod kBrokerMethods[] = {
    {"Info", "", "sssib", OnInfo},
    {"Command", "i", "", OnCommand},
};

// --- the controller's calls -----------------------------------------------------

// A call that got no answer: the broker's program stopped or hung (the
// call timed out), or it ended while asked; which of the two the bus tells
// once asked again who owns the name.
bool GotNoAnswer(const char* errorName) {
  return errorName && (std::strcmp(errorName, "org.freedesktop.DBus.Error.NoReply") == 0 ||
                       std::strcmp(errorName, "org.freedesktop.DBus.Error.Timeout") == 0);
}

BusCall BusCallOf(const char* member, const char* busName) {
  BusCall call = {};
  call.destination = "org.freedesktop.DBus";
  call.path = "/org/freedesktop/DBus";
  call.interface = "org.freedesktop.DBus";
  call.member = member;
  call.in.count = 1;
  call.in.value[0] = {'s', 0, busName};
  call.timeoutUsec = kPidTimeoutUsec;
  return call;
}

BusCall BrokerCall(const char* busName, const char* member, uint64_t timeoutUsec) {
  BusCall call = {};
  call.destination = busName;
  call.path = kBrokerPath;
  call.interface = kBrokerInterface;
  call.member = member;
  call.timeoutUsec = timeoutUsec;
  return call;
}


// The bus name of a broker that is the only one of its name: the name
// without case (as the controller compares), letters and digits kept and
// every other byte as '_' and two hex digits, so two brokers starting
// together ask the bus for one name and only one gets it. Empty when it
// would not fit a bus name.
std::string UniqueBrokerBusName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string busName = std::string(kBrokerPrefix) + "u";
  for (unsigned char c : name) {
    c = ToLower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      busName += char(c);
    } else {
      busName += '_';
      busName += kHex[c >> 4];
      busName += kHex[c & 15];
    }
  }
  return busName.size() <= 255 ? busName : "";
}

bool NameIsListed(const std::string& name) {
  std::vector<BrokerEntry> brokers;
  if (!ListBrokers(&brokers)) return false;
  for (const BrokerEntry& other : brokers)
    if (Stricmp(other.name.c_str(), name.c_str()) == 0) return true;
  return false;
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
  {
    // A unique broker is refused when one of its name is listed (one made
    // without NBU_UNIQUE too), and takes a bus name made of its name, which
    // the bus gives to one broker only: of two starting together, the
    // second is refused there.
    bool unique = nb->nb_Unique & NBU_UNIQUE;
    if (unique && NameIsListed(broker->name)) {
      code = CBERR_DUP;
      goto fail;
    }
    std::string busName = unique ? UniqueBrokerBusName(broker->name) : "";
    if (busName.empty()) {
      char numbered[64];
      std::snprintf(numbered, sizeof numbered, "%sp%ld_%u", kBrokerPrefix, long(getpid()),
                    unsigned(broker_count.fetch_add(1)));
      busName = numbered;
    }
    broker->object = OpenBusObject(busName.c_str(), kBrokerPath, kBrokerInterface, kBrokerMethods,
                                   sizeof kBrokerMethods / sizeof kBrokerMethods[0], broker);
    if (!broker->object && unique && NameIsListed(broker->name)) code = CBERR_DUP;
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
  BusClient* client = OpenBusClient();
  std::vector<std::string> names;
  bool ok = ListBusNames(
      client, kBrokerPrefix,
      [](const char* name, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(name); }, &names);
  // Every broker is asked at once, so brokers that do not answer cost one
  // wait, not one each.
  std::vector<BusCall> calls;
  for (const std::string& name : names) {
    calls.push_back(BrokerCall(name.c_str(), "Info", kInfoTimeoutUsec));
    calls.push_back(BusCallOf("GetConnectionUnixProcessID", name.c_str()));
  }
  CallBusMethods(client, calls.data(), calls.size());
  // Those that did not answer: still there, or gone meanwhile?
  std::vector<BusCall> owners;
  std::vector<size_t> asked;  // the broker each owner call is about
  for (size_t i = 0; i < names.size(); i++) {
    if (!GotNoAnswer(calls[2 * i].errorName)) continue;
    owners.push_back(BusCallOf("GetNameOwner", names[i].c_str()));
    asked.push_back(i);
  }
  CallBusMethods(client, owners.data(), owners.size());
  std::vector<bool> stillThere(names.size(), false);
  for (size_t k = 0; k < asked.size(); k++) stillThere[asked[k]] = owners[k].ok;
  for (size_t i = 0; i < names.size(); i++) {
    const BusCall& info = calls[2 * i];
    const BusCall& pid = calls[2 * i + 1];
    BrokerEntry entry;
    entry.busName = names[i];
    entry.pid = pid.ok && pid.out.count == 1 ? uint32_t(pid.out.value[0].number) : 0;
    if (info.ok && info.out.count == 5) {
      entry.name = info.out.value[0].text;
      entry.title = info.out.value[1].text;
      entry.descr = info.out.value[2].text;
      entry.pri = int32_t(info.out.value[3].number);
      entry.active = info.out.value[4].number != 0;
    } else if (stillThere[i]) {
      entry.answered = false;
      entry.why = info.errorText ? info.errorText : "no answer";
    } else {
      continue;  // gone since the list was made
    }
    out->push_back(std::move(entry));
  }
  for (BusCall& call : calls) ReleaseBusCall(&call);
  for (BusCall& call : owners) ReleaseBusCall(&call);
  CloseBusClient(client);
  std::sort(out->begin(), out->end(), [](const BrokerEntry& a, const BrokerEntry& b) {
    return std::tie(a.name, a.pid, a.busName) < std::tie(b.name, b.pid, b.busName);
  });
  return ok;
}

bool SendBrokerCommand(const char* busName, int32_t id, std::string* why) {
  BusClient* client = busName ? OpenBusClient() : nullptr;
  if (!client) {
    if (why) *why = busName ? "no session bus reachable" : "no broker given";
    return false;
  }
  BusCall call = BrokerCall(busName, "Command", kCommandTimeoutUsec);
  call.in.count = 1;
  call.in.value[0] = {'i', id, nullptr};
  CallBusMethods(client, &call, 1);
  if (!call.ok && why) *why = call.errorText ? call.errorText : call.errorName ? call.errorName : "the call failed";
  bool ok = call.ok;
  ReleaseBusCall(&call);
  CloseBusClient(client);
  return ok;
}
