#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tolvarek_desktop::shell {

// Objects the page refers to by resource id (for example an update found by the updater), until
// the page closes them with "plugin:resources|close".
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  // False when the id is unknown.
  bool close(std::uint32_t rid);

  template <typename T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::static_pointer_cast<T>(get(rid));
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
};

// The process's table, shared by the shell's plug-ins.
ResourceTable& shared_resources();

}  // namespace tolvarek_desktop::shell
