// NSArray: an immutable list that retains its elements.

#include "objc/foundation.hpp"
#include "objc/native_class.hpp"

namespace harlune::objc {
namespace {

// Foundation raises on a nil element or an index out of range; both are the
// caller's bug, so they stop the process with the same words.
id init_with_objects(id self, SEL, const id* objects, NSUInteger count) {
  auto& items = state_of<ArrayObject>(self).items;
  for (NSUInteger i = 0; i < count; ++i) {
    if (objects[i] == nil) {
      detail::fatal("-[NSArray initWithObjects:count:]: attempt to insert nil object from objects[" +
                    std::to_string(i) + "]");
    }
    items.emplace_back(objects[i]);
  }
  return self;
}

NSUInteger count(id self, SEL) { return state_of<ArrayObject>(self).items.size(); }

id object_at_index(id self, SEL, NSUInteger index) {
  const auto& items = state_of<ArrayObject>(self).items;
  if (index >= items.size()) {
    detail::fatal("-[NSArray objectAtIndex:]: index " + std::to_string(index) + " beyond bounds of " +
                  std::to_string(items.size()) + " elements");
  }
  return items[index].get();
}

}  // namespace

std::vector<id> array_items(id array) {
  std::vector<id> items;
  if (array == nil) return items;
  for (const StrongRef& item : state_of<ArrayObject>(array).items) items.push_back(item.get());
  return items;
}

namespace detail {

id make_array(const std::vector<id>& items) {
  static const Class array_class = objc_getClass("NSArray");
  id array = objc_alloc(array_class);
  for (id item : items) state_of<ArrayObject>(array).items.emplace_back(item);
  return autoreleased(array);
}

void register_nsarray() {
  NativeClassBuilder("NSArray", "NSObject")
      .storage<ArrayObject>()
      .method("initWithObjects:count:", &init_with_objects)
      .method("count", &count)
      .method("objectAtIndex:", &object_at_index)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
