/*
 * Hands out numeric ids for shared objects of any type, counting up from 1, with a mutex guarding
 * both the counter and the map.
 */
#include "shell/plugins/resource_table.h"

namespace tolvarek_desktop::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid = next_++;
  resources_[rid] = std::move(resource);
  return rid;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  // The caller receives shared ownership, so the object stays alive in its hands even if the id is
  // closed meanwhile.
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::shared_ptr<void> released;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return false;
    released = std::move(it->second);
    resources_.erase(it);
  }
  // The resource's destructor runs outside the lock.
  return true;
}

ResourceTable& shared_resources() {
  static ResourceTable table;
  return table;
}

}  // namespace tolvarek_desktop::shell
