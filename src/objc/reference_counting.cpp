/*
 * Tracks object lifetimes and autorelease pools. objc_alloc builds an instance through the nearest
 * factory up the superclass chain and counts it, both per class and in total. object_dispose
 * undoes both counts and deletes the object. objc_retain and objc_release move the atomic count;
 * the release that takes it from one to zero marks the object deallocating and sends it dealloc.
 * Each thread keeps its own autorelease stack, where nil entries mark where pools begin, and
 * popping a pool releases everything above its mark. One release observer is shared by all threads
 * under a mutex.
 */
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "objc/message.hpp"
#include "objc/runtime_internal.hpp"

namespace harlune::objc {

using detail::record;

namespace {

// Instances made by objc_alloc and not yet passed to object_dispose; live_object_count reads it.
std::atomic<long> live_objects{0};

std::mutex release_observer_mutex;
std::function<void(id)> release_observer;

// Copies the observer under the lock and calls it after unlocking, so the observer can call
// set_release_observer without deadlocking, and a replacement made meanwhile cannot destroy the
// function while it runs.
void observe_release(id object) {
  std::function<void(id)> observer;
  {
    std::lock_guard lock(release_observer_mutex);
    observer = release_observer;
  }
  if (observer) observer(object);
}

// Class objects are not counted, so retain, release and autorelease let them pass through
// unchanged.
bool is_class_object(id object) { return record(object->isa)->is_meta; }

// Autoreleased objects of this thread; a nil entry marks where a pool begins.
thread_local std::vector<id> autoreleased;
// Pool markers currently on this thread's stack; while it is zero, objc_autorelease only reports
// and leaks.
thread_local std::size_t open_pools = 0;

std::string address_of(id object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(object));
  return text;
}

}  // namespace

namespace detail {

void object_dispose(id object) {
  record(object->isa)->live_instances.fetch_sub(1);
  live_objects.fetch_sub(1);
  delete object;
}

}  // namespace detail

id objc_alloc(Class cls) {
  if (cls == nil) return nil;
  detail::ClassRecord* rec = record(cls);
  if (rec->is_meta || !rec->registered) {
    detail::fatal(std::string("objc_alloc: class '") + rec->name + "' is not registered");
  }
  ObjectFactory factory = nullptr;
  // The first factory found walking up from cls wins, so subclasses inherit their ancestor's C++
  // storage; with none, a plain objc_object is made.
  for (Class c = cls; c != nil && factory == nullptr; c = record(c)->superclass) factory = record(c)->factory;
  id object = factory != nullptr ? factory() : new objc_object;
  // Set after the factory runs, so the instance reports the class that was asked for, not the
  // class that owns the factory.
  object->isa = cls;
  rec->live_instances.fetch_add(1);
  live_objects.fetch_add(1);
  return object;
}

id objc_retain(id object) {
  if (object == nil || is_class_object(object)) return object;
  object->retain_count.fetch_add(1);
  return object;
}

void objc_release(id object) {
  if (object == nil || is_class_object(object)) return;
  observe_release(object);
  // fetch_sub returns the count before the drop: 3 or 2 just returns, 1 goes on to dealloc, and 0
  // or below is fatal.
  const long before = object->retain_count.fetch_sub(1);
  if (before > 1) return;
  if (before == 1 && object->deallocating) return;  // a retain and release made inside dealloc
  if (before < 1) {
    detail::fatal(std::string("objc_release: ") + class_getName(object->isa) + " " + address_of(object) +
                  " was released more often than it was retained");
  }
  // Set before dealloc, so a retain and release inside dealloc (count 0, 1, 0) sees before == 1
  // with the flag set and does not send dealloc a second time.
  object->deallocating = true;
  static const SEL dealloc = sel_registerName("dealloc");
  msg_send<void>(object, dealloc);
}

id objc_retainAutoreleasedReturnValue(id object) { return objc_retain(object); }

id objc_autorelease(id object) {
  if (object == nil || is_class_object(object)) return object;
  if (open_pools == 0) {
    detail::report(std::string(class_getName(object->isa)) + " " + address_of(object) +
                   " autoreleased with no pool in place - just leaking");
    return object;
  }
  autoreleased.push_back(object);
  return object;
}

void* objc_autoreleasePoolPush() {
  // The token is the stack size after the marker is pushed, which is the marker's index plus one;
  // for example, an empty stack gives token 1 with the marker at index 0, so a token is never 0.
  autoreleased.push_back(nil);
  ++open_pools;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(autoreleased.size()));
}

void objc_autoreleasePoolPop(void* pool) {
  const auto mark = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(pool));
  // Rejects 0, a mark beyond the stack, and a slot that is no longer a marker.
  if (mark == 0 || mark > autoreleased.size() || autoreleased[mark - 1] != nil) {
    detail::fatal("objc_autoreleasePoolPop: not an open pool of this thread");
  }
  // Inner pools that were not popped go with this one; releases made while
  // draining may autorelease more, which lands above the mark and is drained too.
  while (autoreleased.size() >= mark) {
    id object = autoreleased.back();
    autoreleased.pop_back();
    if (object == nil) {
      --open_pools;
    } else {
      // The entry is popped before the release, so anything autoreleased during it is pushed onto
      // a consistent stack.
      objc_release(object);
    }
  }
}

long retain_count(id object) {
  if (object == nil) return 0;
  return object->retain_count.load();
}

void set_release_observer(std::function<void(id)> observer) {
  std::lock_guard lock(release_observer_mutex);
  release_observer = std::move(observer);
}

long live_object_count() { return live_objects.load(); }

long live_instance_count(Class cls) { return cls == nil ? 0 : record(cls)->live_instances.load(); }

}  // namespace harlune::objc
