// Bus objects of platform services, each on a connection of its own that
// the service thread reads beside its others; a client's short calls on a
// connection of the calling thread's own; and the layer's own messages,
// which the program replies and the layer frees. Locks: see the lock order
// in internal.h (nothing here takes a lock of its own).
#include "messaging/bus_object.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messaging/bus_post.h"
#include "messaging/internal.h"

// Once opened, the record is read and changed on the service thread only; other threads just carry
// the pointer, so its fields, closing among them, need no lock.
struct BusObject {
  BusConn* conn = nullptr;  // nullptr once broken
  sd_bus* bus = nullptr;
  // sd-bus passes this record to the callbacks behind both slots, so the slots must be let go
  // before the record is freed.
  sd_bus_slot* vtableSlot = nullptr;
  sd_bus_slot* filterSlot = nullptr;
  bool closing = false;  // calls are refused from now on
  BusMethod* methods = nullptr;
  size_t count = 0;
  // sd-bus keeps using this table after registration, and its entries point at the method names
  // and signatures, so all of these must stay valid until the vtable slot is let go.
  sd_bus_vtable* vtable = nullptr;
  void* userdata = nullptr;
};

struct BusClient {
  sd_bus* bus = nullptr;
};

namespace {

constexpr int kDrainMax = 10000;  // a peer flooding calls cannot hold a close up forever
constexpr uint32_t kNamePrimaryOwner = 1;
constexpr uint32_t kNameAlreadyOwner = 4;  // a request made again after a signal cut its wait
// A flag of the request, not an answer like the two above, though it shares the value 4 with one.
// With it, a name held by another connection is refused at once instead of being queued for.
constexpr uint32_t kDoNotQueue = 4;

// Every layer message has this header in front; its mn_Private points at
// the token.
const int kLayerToken = 0x4C415921;
struct LayerHeader {
  size_t size;
  size_t pad;  // keeps the message 16-byte aligned
};

// Also serves a half-built object, whose slots may still be null. The slots go first because
// sd-bus still reads the vtable and methods through them.
void FreeObject(BusObject* object) {
  sd_bus_slot_unref(object->vtableSlot);
  sd_bus_slot_unref(object->filterSlot);
  object->vtableSlot = object->filterSlot = nullptr;
  GetExecSystem()->Release(object->methods);
  GetExecSystem()->Release(object->vtable);
  FreeRecord(object);
}

// Service thread: the connection broke; the object answers nothing more.
void ObjectBroken(void* data) {
  // The record itself stays, since its holder still has the pointer and must pass it to
  // CloseBusObject. The null conn makes CloseWork skip the draining and go straight to freeing.
  BusObject* object = static_cast<BusObject*>(data);
  sd_bus_slot_unref(object->vtableSlot);
  sd_bus_slot_unref(object->filterSlot);
  object->vtableSlot = object->filterSlot = nullptr;
  object->conn = nullptr;
  object->bus = nullptr;
}

// Runs before the object's handlers: once closing, every call gets an error.
int OnFilter(sd_bus_message* message, void* userdata, sd_bus_error*) {
  BusObject* object = static_cast<BusObject*>(userdata);
  // Returning 0 passes the message on to the vtable; returning 1 ends its handling here. Replies
  // and signals pass even while closing.
  if (!object->closing || !sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
  sd_bus_reply_method_errorf(message, "stakko.Error.Closing", "The object is going away");
  return 1;
}

// Reads one value of type into v; texts point into the message.
bool ReadValue(sd_bus_message* m, char type, BusValue* v) {
  v->type = type;
  v->number = 0;
  v->text = nullptr;
  switch (type) {
    case 'i': {
      int32_t x;
      if (sd_bus_message_read_basic(m, 'i', &x) <= 0) return false;
      v->number = x;
      return true;
    }
    case 'u': {
      uint32_t x;
      if (sd_bus_message_read_basic(m, 'u', &x) <= 0) return false;
      v->number = x;
      return true;
    }
    case 'b': {
      // sd-bus stores a boolean as a full int, so reading into a bool would overwrite its
      // neighbours.
      int x;
      if (sd_bus_message_read_basic(m, 'b', &x) <= 0) return false;
      v->number = x != 0;
      return true;
    }
    case 's':
      return sd_bus_message_read_basic(m, 's', &v->text) > 0;
    default:
      return false;
  }
}

bool AppendValue(sd_bus_message* m, char type, const BusValue& v) {
  switch (type) {
    case 'i': {
      int32_t x = int32_t(v.number);
      return sd_bus_message_append_basic(m, 'i', &x) >= 0;
    }
    case 'u': {
      uint32_t x = uint32_t(v.number);
      return sd_bus_message_append_basic(m, 'u', &x) >= 0;
    }
    case 'b': {
      int x = v.number != 0;
      return sd_bus_message_append_basic(m, 'b', &x) >= 0;
    }
    case 's':
      // D-Bus has no null string, so a missing text is sent as an empty one.
      return sd_bus_message_append_basic(m, 's', v.text ? v.text : "") >= 0;
    default:
      return false;
  }
}

// Values of the signature, in order; false when they are not there.
bool ReadValues(sd_bus_message* m, const char* signature, BusValues* out) {
  out->count = 0;
  for (const char* t = signature; *t; t++) {
    // The limit is tested before the next slot is addressed. A type other than i, u, b or s also
    // ends the reading, with count at the number of values read so far.
    if (out->count == kBusValuesMax || !ReadValue(m, *t, &out->value[out->count])) return false;
    out->count++;
  }
  return true;
}

// The one handler of every method: finds the method and runs it on plain values.
int OnMethod(sd_bus_message* call, void* userdata, sd_bus_error*) {
  BusObject* object = static_cast<BusObject*>(userdata);
  const char* member = sd_bus_message_get_member(call);
  const BusMethod* method = nullptr;
  for (size_t i = 0; i < object->count && member; i++)
    if (std::strcmp(object->methods[i].name, member) == 0) method = &object->methods[i];
  if (!method) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_UNKNOWN_METHOD, "No method %s", member);
  BusValues in;
  if (!ReadValues(call, method->in, &in))
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Arguments of %s: %s", member, method->in);
  BusAnswer answer = {};
  // The texts in the arguments point into the call message and last only as long as it does. Texts
  // the handler puts in its answer are read after it has returned, so they must not lie on its
  // stack.
  method->handler(object->userdata, &in, &answer);
  if (answer.errorName) {
    return sd_bus_reply_method_errorf(call, answer.errorName, "%s", answer.errorText ? answer.errorText : "");
  }
  sd_bus_message* reply = nullptr;
  bool built = sd_bus_message_new_method_return(call, &reply) >= 0;
  int at = 0;
  // The declared out signature decides what is sent. With "su" and one value, the string is
  // appended, then 1 < 1 fails and the caller gets the error below; values beyond the signature
  // are ignored.
  for (const char* t = method->out; built && *t; t++, at++)
    built = at < answer.values.count && AppendValue(reply, *t, answer.values.value[at]);
  // With no bus given, sd-bus sends on the connection the reply was made for.
  int rc = built ? sd_bus_send(nullptr, reply, nullptr)
                 : sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NO_MEMORY, "No memory for the answer");
  sd_bus_message_unref(reply);
  return rc < 0 ? rc : 1;
}

// The pointers are borrowed from the caller of OpenBusObject, which waits until the work is done.
struct OpenRequest {
  Handover item;
  const char* busName;
  const char* path;
  const char* interface;
  const BusMethod* methods;
  size_t count;
  void* userdata;
  BusObject* object;  // output: nullptr when it could not start
};

void OpenObject(OpenRequest* args) {
  // Beside the tracker's and its eventfd, every connection the service
  // thread reads must fit in its one poll.
  if (ConnectionCount(CurrentTask()) + 3 > kMaxPolled) return;
  BusObject* object = NewRecord<BusObject>();
  if (!object) return;
  object->count = args->count;
  object->userdata = args->userdata;
  // One spare element keeps the size above zero for an object without methods. The vtable needs
  // two more entries than methods: with 3 methods, entry 0 is the start, 1 to 3 the methods and 4
  // the end.
  object->methods = static_cast<BusMethod*>(GetExecSystem()->Allocate(sizeof(BusMethod) * (args->count + 1)));
  object->vtable = static_cast<sd_bus_vtable*>(GetExecSystem()->Allocate(sizeof(sd_bus_vtable) * (args->count + 2)));
  if (!object->methods || !object->vtable) {
    FreeObject(object);
    return;
  }
  std::copy(args->methods, args->methods + args->count, object->methods);
  const sd_bus_vtable start = SD_BUS_VTABLE_START(0);
  const sd_bus_vtable end = SD_BUS_VTABLE_END;
  object->vtable[0] = start;
  for (size_t i = 0; i < args->count; i++) {
    const BusMethod& m = object->methods[i];
    const sd_bus_vtable method = SD_BUS_METHOD(m.name, m.in, m.out, OnMethod, SD_BUS_VTABLE_UNPRIVILEGED);
    object->vtable[i + 1] = method;
  }
  object->vtable[args->count + 1] = end;
  sd_bus* bus = OpenBusConnection();
  sd_bus_error error = {nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  uint32_t answer = 0;
  // The filter and vtable are in place before the name is requested, so the name never appears on
  // the bus without its handlers. The first failing step skips the rest.
  bool started = bus && sd_bus_add_filter(bus, &object->filterSlot, OnFilter, object) >= 0 &&
                 sd_bus_add_object_vtable(bus, &object->vtableSlot, args->path, args->interface, object->vtable,
                                          object) >= 0 &&
                 CallBusDaemon(bus, &error, &reply, "RequestName", "su", args->busName, kDoNotQueue) >= 0 &&
                 sd_bus_message_read(reply, "u", &answer) > 0 &&
                 (answer == kNamePrimaryOwner || answer == kNameAlreadyOwner);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (started) {
    object->bus = bus;
    object->conn = AdoptServiceConnection(CurrentTask(), bus, ObjectBroken, object);
    started = object->conn != nullptr;
  }
  if (!started) {
    // The slots must leave the bus while the record still exists. The bus is closed here even when
    // adoption failed, because only a successful adoption hands it over.
    FreeObject(object);
    sd_bus_flush_close_unref(bus);
    return;
  }
  args->object = object;
}

void OpenWork(Handover* item) {
  OpenObject(RECORD_OF(OpenRequest, item, item));
  // The request lies on the waiting caller's stack, so nothing may touch it after this.
  EndWork(item);
}

struct CloseRequest {
  Handover item;
  BusObject* object;
};

void CloseWork(Handover* item) {
  BusObject* object = RECORD_OF(CloseRequest, item, item)->object;
  object->closing = true;
  // Calls already here are answered (with an error) rather than dropped.
  for (int i = 0; object->conn && i < kDrainMax; i++) {
    // Zero means nothing is left to handle and a negative result means the connection failed;
    // either ends the draining early.
    if (sd_bus_process(object->bus, nullptr) <= 0) break;
  }
  if (object->conn) {
    // With the slots gone first, dropping the connection cannot lead back into this object.
    sd_bus_slot_unref(object->vtableSlot);
    sd_bus_slot_unref(object->filterSlot);
    object->vtableSlot = object->filterSlot = nullptr;
    DropServiceConnection(object->conn);
  }
  FreeObject(object);
  EndWork(item);
}

int OnCallAnswered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  BusCall* call = static_cast<BusCall*>(userdata);
  // sd-bus lets go of the reply after this callback, so a reference is kept for reading it later.
  // A timeout arrives here too, as an error reply.
  call->reply = sd_bus_message_ref(reply);
  return 1;
}

}  // namespace

BusObject* OpenBusObject(const char* busName, const char* path, const char* interface, const BusMethod* methods,
                         size_t count, void* userdata) {
  if (!busName || !path || !interface || (!methods && count)) return nullptr;
  OpenRequest request = {};
  request.item.run = OpenWork;
  request.item.waited = true;
  request.busName = busName;
  request.path = path;
  request.interface = interface;
  request.methods = methods;
  request.count = count;
  request.userdata = userdata;
  RunOnService(&request.item);
  // Stays nullptr from the initialiser unless OpenObject got through every step.
  return request.object;
}

// Once this returns, no handler runs any more, so the caller may free the userdata it gave to
// OpenBusObject.
void CloseBusObject(BusObject* object) {
  if (!object) return;
  CloseRequest request = {};
  request.item.run = CloseWork;
  request.item.waited = true;
  request.object = object;
  RunOnService(&request.item);
}

BusClient* OpenBusClient() {
  sd_bus* bus = OpenBusConnection();
  if (!bus) return nullptr;
  BusClient* client = NewRecord<BusClient>();
  if (!client) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  client->bus = bus;
  return client;
}

void CloseBusClient(BusClient* client) {
  if (!client) return;
  sd_bus_flush_close_unref(client->bus);
  FreeRecord(client);
}

void CallBusMethods(BusClient* client, BusCall* calls, size_t count) {
  size_t waiting = 0;
  for (size_t i = 0; i < count; i++) {
    BusCall* c = &calls[i];
    // Every call starts out as a complete failure, so one that is never sent or never answered
    // needs no further handling.
    c->ok = false;
    c->out.count = 0;
    c->errorName = "org.freedesktop.DBus.Error.Failed";
    c->errorText = "the call could not be made";
    c->reply = nullptr;
    sd_bus_message* m = nullptr;
    bool built = client &&
                 sd_bus_message_new_method_call(client->bus, &m, c->destination, c->path, c->interface, c->member) >=
                     0 &&
                 sd_bus_message_set_auto_start(m, 0) >= 0;
    for (int v = 0; built && v < c->in.count; v++) built = AppendValue(m, c->in.value[v].type, c->in.value[v]);
    // The address of the entry goes to OnCallAnswered, so the array must stay in place until the
    // loop below ends. Only sent calls are counted: of 3 calls with one not built, 2 replies
    // finish the wait.
    if (built && sd_bus_call_async(client->bus, nullptr, m, OnCallAnswered, c, c->timeoutUsec) >= 0) waiting++;
    sd_bus_message_unref(m);
  }
  // Every call ends: answered, timed out, or failed with the connection.
  while (waiting > 0) {
    size_t answered = 0;
    for (size_t i = 0; i < count; i++) answered += calls[i].reply != nullptr;
    if (answered == waiting) break;
    int rc = sd_bus_process(client->bus, nullptr);
    if (rc < 0) break;
    // Waiting is right only when nothing was left to process. No limit is given because sd-bus
    // wakes for the calls' own timeouts.
    if (rc == 0) sd_bus_wait(client->bus, UINT64_MAX);
  }
  for (size_t i = 0; i < count; i++) {
    BusCall* c = &calls[i];
    sd_bus_message* reply = static_cast<sd_bus_message*>(c->reply);
    if (!reply) continue;
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
      c->errorName = e->name ? e->name : "org.freedesktop.DBus.Error.Failed";
      c->errorText = e->message ? e->message : c->errorName;
      continue;
    }
    const char* signature = sd_bus_message_get_signature(reply, 1);
    // The reply's own signature is followed, so the caller must check the count and types it gets.
    // "si" gives two values, an empty reply succeeds with none, and "as" fails at the array.
    c->ok = signature && ReadValues(reply, signature, &c->out);
    if (!c->ok) {
      c->errorName = SD_BUS_ERROR_INVALID_ARGS;
      c->errorText = "an answer of an unexpected shape";
    }
  }
}

// Texts in out, and an errorName or errorText taken from an error reply, point into the reply and
// are invalid after this. A second release does nothing more.
void ReleaseBusCall(BusCall* call) {
  if (!call) return;
  sd_bus_message_unref(static_cast<sd_bus_message*>(call->reply));
  call->reply = nullptr;
  call->out.count = 0;
}

bool ListBusNames(BusClient* client, const char* prefix, void (*each)(const char* name, void* data), void* data) {
  if (!client) return false;
  sd_bus_message* reply = nullptr;
  char** names = nullptr;
  bool ok = CallBusDaemon(client->bus, nullptr, &reply, "ListNames", "") >= 0 &&
            sd_bus_message_read_strv(reply, &names) >= 0;
  size_t length = std::strlen(prefix);
  // The callback gets a name that is freed below, so it must copy what it wants to keep.
  for (char** name = names; ok && name && *name; name++)
    if (std::strncmp(*name, prefix, length) == 0) each(*name, data);
  for (char** name = names; name && *name; name++) free(*name);
  free(names);
  sd_bus_message_unref(reply);
  return ok;
}

Message* CreateLayerMessage(size_t size) {
  // Even a smaller request gets room for the whole Message, whose fields are set below.
  size_t bytes = std::max(size, sizeof(Message));
  void* raw = GetExecSystem()->Allocate(sizeof(LayerHeader) + bytes);
  if (!raw) return nullptr;
  std::memset(raw, 0, sizeof(LayerHeader) + bytes);
  static_cast<LayerHeader*>(raw)->size = bytes;
  Message* message = reinterpret_cast<Message*>(static_cast<LayerHeader*>(raw) + 1);
  message->mn_Private = const_cast<int*>(&kLayerToken);
  // The length field has 16 bits, so a size of 70000 is recorded as 65535; the header keeps the
  // full size.
  message->mn_Length = uint16_t(std::min<size_t>(size, UINT16_MAX));
  return message;
}

// Takes the message over in both cases: after false it is already freed and must not be used.
bool QueueLayerMessage(MsgPort* port, Message* message) {
  if (EnqueueMessage(port, message, NT_MESSAGE)) return true;
  FreeLayerMessage(message);
  return false;
}

// Compares the token's address, not its value, so an mn_Private set by someone else is never
// followed.
bool IsLayerMessage(const Message* message) { return message->mn_Private == &kLayerToken; }

void FreeLayerMessage(Message* message) {
  // The allocation starts one header before the message, so only a message from CreateLayerMessage
  // may come here.
  GetExecSystem()->Release(reinterpret_cast<LayerHeader*>(message) - 1);
}
