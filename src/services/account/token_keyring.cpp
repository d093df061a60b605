/*
 * Holds the process's keyring in a static slot behind a mutex. Callers receive their own shared
 * pointer, so a keyring replaced in the meantime lives on until they let it go.
 */
#include "services/account/token_keyring.h"

#include <mutex>

namespace tolvarek_desktop::services {

namespace {

std::mutex& keyring_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TokenKeyring>& keyring_slot() {
  static std::shared_ptr<TokenKeyring> keyring;
  return keyring;
}

}  // namespace

void install_token_keyring(std::shared_ptr<TokenKeyring> keyring) {
  const std::lock_guard lock(keyring_mutex());
  keyring_slot() = std::move(keyring);
}

std::shared_ptr<TokenKeyring> installed_token_keyring() {
  const std::lock_guard lock(keyring_mutex());
  return keyring_slot();
}

}  // namespace tolvarek_desktop::services
