// Bus objects of platform services, each on a connection of its own that
// the I/O thread serves beside the public ports; and the layer's own
// messages, which the program replies and the layer frees.
//
// Lock order: object_lock is a leaf, taken alone by a task waiting for the
// bus to answer its name request and by the I/O thread posting the answer.
#include "messaging/bus_object.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "messaging/internal.h"
#include "messaging/rexx.h"

struct BusObject {
  sd_bus* bus = nullptr;
  sd_bus_slot* vtableSlot = nullptr;
  sd_bus_slot* filterSlot = nullptr;
  sd_bus_slot* nameSlot = nullptr;  // the name request, until answered
  bool closing = false;  // I/O thread: calls are refused from now on
  bool broken = false;   // I/O thread: the connection failed, no longer served
  int answer = 0;        // under object_lock: 0 waiting, 1 name owned, -1 failed
};

namespace {

constexpr int kDrainMax = 10000;  // a peer flooding calls cannot hold a close up forever
constexpr uint32_t kNamePrimaryOwner = 1;

std::mutex object_lock;
std::condition_variable object_answered;
std::vector<BusObject*>* objects = new std::vector<BusObject*>;  // I/O thread only; lives for the run

// mn_Private of every layer message points here.
const int kLayerToken = 0x4C415921;

void Answer(BusObject* object, int answer) {
  std::lock_guard<std::mutex> guard(object_lock);
  if (object->answer == 0) object->answer = answer;
  object_answered.notify_all();
}

// Runs before the object's handlers: once closing, every call gets an error.
int OnFilter(sd_bus_message* message, void* userdata, sd_bus_error*) {
  BusObject* object = static_cast<BusObject*>(userdata);
  if (!object->closing || !sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
  sd_bus_reply_method_errorf(message, "stakko.Error.Closing", "The object is going away");
  return 1;
}

int OnNameAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  BusObject* object = static_cast<BusObject*>(userdata);
  uint32_t result = 0;
  bool owned = !sd_bus_message_is_method_error(reply, nullptr) &&
               sd_bus_message_read(reply, "u", &result) > 0 && result == kNamePrimaryOwner;
  object->nameSlot = sd_bus_slot_unref(object->nameSlot);
  Answer(object, owned ? 1 : -1);
  return 1;
}

void Release(BusObject* object) {
  sd_bus_slot_unref(object->nameSlot);
  sd_bus_slot_unref(object->vtableSlot);
  sd_bus_slot_unref(object->filterSlot);
  sd_bus_flush_close_unref(object->bus);
  delete object;
}

struct OpenArgs {
  const char* busName;
  const char* path;
  const char* interface;
  const sd_bus_vtable* vtable;
  void* userdata;
  BusObject* object;  // output: nullptr when it could not start
};

void OpenWork(void* data) {
  OpenArgs* args = static_cast<OpenArgs*>(data);
  BusObject* object = new BusObject;
  object->bus = OpenBusConnection();
  bool started =
      object->bus && sd_bus_add_filter(object->bus, &object->filterSlot, OnFilter, object) >= 0 &&
      sd_bus_add_object_vtable(object->bus, &object->vtableSlot, args->path, args->interface,
                               args->vtable, args->userdata) >= 0 &&
      sd_bus_request_name_async(object->bus, &object->nameSlot, args->busName, 0, OnNameAnswer,
                                object) >= 0;
  if (!started) {
    Release(object);
    return;
  }
  objects->push_back(object);
  args->object = object;
}

void CloseWork(void* data) {
  BusObject* object = static_cast<BusObject*>(data);
  object->closing = true;
  // Calls already here are answered (with an error) rather than dropped.
  for (int i = 0; !object->broken && i < kDrainMax; i++) {
    if (sd_bus_process(object->bus, nullptr) <= 0) break;
  }
  objects->erase(std::remove(objects->begin(), objects->end(), object), objects->end());
  Release(object);
}

}  // namespace

BusObject* OpenBusObject(const char* busName, const char* path, const char* interface,
                         const sd_bus_vtable* vtable, void* userdata) {
  if (!busName || !path || !interface || !vtable) return nullptr;
  OpenArgs args{busName, path, interface, vtable, userdata, nullptr};
  if (!RunInIoThread(OpenWork, &args) || !args.object) return nullptr;
  BusObject* object = args.object;
  int answer;
  {
    // Always ends: the request times out, or the connection breaks.
    std::unique_lock<std::mutex> guard(object_lock);
    object_answered.wait(guard, [&] { return object->answer != 0; });
    answer = object->answer;
  }
  if (answer < 0) {
    CloseBusObject(object);
    return nullptr;
  }
  return object;
}

void CloseBusObject(BusObject* object) {
  if (object) RunInIoThread(CloseWork, object);
}

sd_bus* OpenSessionConnection() { return OpenBusConnection(); }

void CollectObjectConnections(std::vector<sd_bus*>* out) {
  for (BusObject* object : *objects) {
    if (!object->broken) out->push_back(object->bus);
  }
}

void ObjectConnectionBroken(sd_bus* bus) {
  for (BusObject* object : *objects) {
    if (object->bus == bus) {
      object->broken = true;
      Answer(object, -1);
    }
  }
}

Message* CreateLayerMessage(size_t size) {
  size_t bytes = std::max(size, sizeof(Message));
  Message* message = static_cast<Message*>(std::calloc(1, bytes));
  if (!message) return nullptr;
  message->mn_Private = const_cast<int*>(&kLayerToken);
  message->mn_Length = uint16_t(std::min<size_t>(size, UINT16_MAX));
  return message;
}

bool QueueLayerMessage(MsgPort* port, Message* message) {
  EnqueueMessage(port, message, NT_MESSAGE);
  // Safe to look at: only the I/O thread frees layer messages.
  if (message->mn_Node.ln_Type != NT_FREEMSG) return true;
  FreeLayerMessage(message);
  return false;
}

bool IsLayerMessage(const Message* message) { return message->mn_Private == &kLayerToken; }

void FreeLayerMessage(Message* message) { std::free(message); }
