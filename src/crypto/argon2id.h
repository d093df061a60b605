#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::crypto {

struct Argon2Params {
  std::uint32_t memory_kib = 0;
  std::uint32_t time_cost = 0;
  std::uint32_t lanes = 0;
  bool operator==(const Argon2Params&) const = default;
};

// Costs every key file of the vault is written with (46 MiB, one pass, one lane).
inline constexpr Argon2Params kVaultArgon2Params{47104, 1, 1};

// Upper bounds on costs we accept, far above what we write: a damaged or hostile file must not
// make us allocate or compute without limit.
inline constexpr std::uint32_t kArgon2MaxMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kArgon2MaxTimeCost = 10;
inline constexpr std::uint32_t kArgon2MaxLanes = 8;

// Checks costs in a fixed order and returns the first problem as its exact text ("memory cost is
// too small", "memory cost is too large", "time cost is too small", "time cost is too large",
// "not enough threads", "too many threads"), or nothing when the costs are acceptable.
// libargon2's own checks come in another order with other texts, so ours run first.
std::optional<std::string_view> argon2_params_error(const Argon2Params& params);

class Argon2Error : public std::runtime_error {
 public:
  enum class Kind { Params, Hash };
  Argon2Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Argon2id, version 0x13, no secret, no associated data. Throws Argon2Error: Params with the
// text of argon2_params_error, Hash with libargon2's description (for example a short salt).
SecureBuffer argon2id(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                      const Argon2Params& params, std::size_t out_len);
SecureBuffer argon2id(std::string_view password, std::span<const unsigned char> salt, const Argon2Params& params,
                      std::size_t out_len);

}  // namespace tolvarek_desktop::crypto
