#pragma once

// Vault records: how the vault may be unlocked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "types/record.h"

namespace tolvarek_types {

// Whether unlocking by biometrics is offered on this machine, and whether the practitioner turned
// it on.
struct BiometricStatus {
  std::string availability;
  bool is_enabled = false;
};
template <>
struct Record<BiometricStatus> {
  static constexpr std::string_view name = "BiometricStatus";
  static constexpr auto fields = std::tuple{json::field("availability", &BiometricStatus::availability),
                                            json::field("is_enabled", &BiometricStatus::is_enabled)};
};

// Whether a recovery code exists, and when it was made.
struct RecoveryStatus {
  bool has_recovery_code = false;
  std::optional<std::uint64_t> generated_at;  // seconds since the Unix epoch
};
template <>
struct Record<RecoveryStatus> {
  static constexpr std::string_view name = "RecoveryStatus";
  static constexpr auto fields = std::tuple{json::field("has_recovery_code", &RecoveryStatus::has_recovery_code),
                                            json::field("generated_at", &RecoveryStatus::generated_at)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::BiometricStatus);
TOLVAREK_EXTERN_RECORD(tolvarek_types::RecoveryStatus);
