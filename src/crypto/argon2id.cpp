/*
 * Derives key bytes from a password with Argon2id, refusing unacceptable costs before libargon2
 * allocates or computes anything. The text overload only recasts its characters as bytes and calls
 * the span overload, which checks the costs, fills a libargon2 context and runs it. The result is
 * written straight into a SecureBuffer, which wipes it on release.
 */
#include "crypto/argon2id.h"

#include <argon2.h>

namespace tolvarek_desktop::crypto {

std::optional<std::string_view> argon2_params_error(const Argon2Params& p) {
  // 64-bit: 8 * lanes must not wrap for a hostile lane count.
  const std::uint64_t min_memory = 8ull * p.lanes;
  // For example, 4 lanes need at least 32 KiB. Zero lanes make min_memory 0, so the fixed floor of
  // 8 still applies and the lane error is only reported further down.
  if (p.memory_kib < 8 || p.memory_kib < min_memory) return "memory cost is too small";
  if (p.memory_kib > kArgon2MaxMemoryKib) return "memory cost is too large";
  if (p.time_cost == 0) return "time cost is too small";
  if (p.time_cost > kArgon2MaxTimeCost) return "time cost is too large";
  if (p.lanes == 0) return "not enough threads";
  if (p.lanes > kArgon2MaxLanes) return "too many threads";
  return std::nullopt;
}

SecureBuffer argon2id(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                      const Argon2Params& params, std::size_t out_len) {
  if (auto err = argon2_params_error(params)) throw Argon2Error(Argon2Error::Kind::Params, std::string(*err));
  SecureBuffer out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  // The context takes non-const pointers, but the default flags do not ask libargon2 to clear the
  // password.
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = params.time_cost;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) throw Argon2Error(Argon2Error::Kind::Hash, argon2_error_message(rc));
  return out;
}

SecureBuffer argon2id(std::string_view password, std::span<const unsigned char> salt, const Argon2Params& params,
                      std::size_t out_len) {
  return argon2id(std::span(reinterpret_cast<const unsigned char*>(password.data()), password.size()), salt, params,
                  out_len);
}

}  // namespace tolvarek_desktop::crypto
