#include "runtime/app_locale.h"

#include <mutex>

#include "runtime/env.h"

namespace tolvarek_desktop::runtime {

namespace {
struct GuardedLocale {
  std::mutex mutex;
  std::optional<std::string> value;
};

GuardedLocale& guarded() {
  // The environment is read exactly once, by whichever caller comes first.
  static GuardedLocale g{{}, text_env("APP_LOCALE")};
  return g;
}
}  // namespace

std::optional<std::string> app_locale_value() {
  GuardedLocale& g = guarded();
  std::lock_guard lock(g.mutex);
  return g.value;
}

void set_app_locale_value(std::optional<std::string> value) {
  GuardedLocale& g = guarded();
  std::lock_guard lock(g.mutex);
  g.value = std::move(value);
}

void init_app_locale_from_env() { (void)guarded(); }

}  // namespace tolvarek_desktop::runtime
