#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/thread_pool.h"
#include "services/service_error.h"

// The one exception boundary of the backups: the steps inside the folder throw their texts
// (BackupError, the system's errors), and the use cases hand them on as results, so that the
// application and the commands above never catch.
namespace tolvarek_desktop::services::backup {

namespace detail {
template <typename T>
struct AsTextResult {
  using type = TextResult<T>;
};
template <typename T>
struct AsTextResult<TextResult<T>> {
  using type = TextResult<T>;
};
}  // namespace detail

// The result of `fn`: its value (a result it returns as it is), or the text of what it threw.
template <typename F>
auto as_result(F&& fn) -> typename detail::AsTextResult<std::invoke_result_t<F>>::type {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)();
      return {};
    } else {
      return std::forward<F>(fn)();
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// as_result on the blocking pool, waited for; "join: {}" when the pool cannot run it.
template <typename F>
auto on_blocking_pool(F&& fn) -> decltype(as_result(std::forward<F>(fn))) {
  using R = decltype(as_result(std::forward<F>(fn)));
  try {
    return runtime::run_blocking([&]() -> R { return as_result(fn); });
  } catch (const std::exception& e) {
    return "join: " + std::string(e.what());
  }
}

}  // namespace tolvarek_desktop::services::backup
