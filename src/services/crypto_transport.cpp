/*
 * Replaces, reports and wipes the signing key pair, each key behind its own lock.
 */
#include "services/crypto_transport.h"

#include <openssl/crypto.h>

#include <mutex>

#include "logging/log.h"

namespace tolvarek_desktop::services {

CryptoTransportService::~CryptoTransportService() {
  if (signing_key_) OPENSSL_cleanse(signing_key_->data(), signing_key_->size());
}

void CryptoTransportService::set_keys(std::vector<unsigned char> signing_key, std::vector<unsigned char> public_key) {
  {
    std::unique_lock lock(signing_mutex_);
    // Wiped before the assignment, which would otherwise release the old buffer with the key still
    // in it.
    if (signing_key_) OPENSSL_cleanse(signing_key_->data(), signing_key_->size());
    signing_key_ = std::move(signing_key);
  }
  std::unique_lock lock(public_mutex_);
  public_key_ = std::move(public_key);
}

bool CryptoTransportService::has_signing_key() const {
  std::shared_lock lock(signing_mutex_);
  return signing_key_.has_value();
}

void CryptoTransportService::zeroize_keys() {
  // Held to the end, so has_signing_key waits until both slots are empty. The public key is no
  // secret and is dropped without wiping.
  std::unique_lock signing(signing_mutex_);
  if (signing_key_) OPENSSL_cleanse(signing_key_->data(), signing_key_->size());
  signing_key_.reset();
  std::unique_lock pub(public_mutex_);
  public_key_.reset();
  TLOG_INFO("crypto", "signing keys zeroized");
}

}  // namespace tolvarek_desktop::services
