// One libFuzzer entry over the readers of bytes that come from disk or from the user: the first
// byte picks the reader, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/encoding.h"
#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "services/vault/keys/credential_encryption.h"

using namespace tolvarek_desktop;

namespace {

// Costs a fuzzed file may ask for are bounded by the readers (1 GiB, 10 passes); deriving with
// them on every input would only slow the search down, so large ones stop after validation.
bool cheap(const crypto::Argon2Params& p) { return p.memory_kib <= 256 && p.time_cost <= 2 && p.lanes <= 2; }

void fuzz_mkw(std::span<const unsigned char> in) {
  try {
    const db::MkwFile f = db::parse_mkw(in);
    if (!cheap(f.params)) {
      (void)crypto::argon2_params_error(f.params);
      return;
    }
    (void)db::unwrap_master_key(in, "password");
  } catch (const db::KeyFileError&) {
  }
}

void fuzz_rcv(std::span<const unsigned char> in) {
  // The code typed by the user rides after the 104 file bytes.
  if (in.size() < db::kRcvSize) {
    try {
      (void)db::parse_rcv(in);
    } catch (const db::KeyFileError&) {
    }
    return;
  }
  const auto image = in.first(db::kRcvSize);
  const std::string_view code(reinterpret_cast<const char*>(in.data() + db::kRcvSize), in.size() - db::kRcvSize);
  try {
    const db::RcvFile f = db::parse_rcv(image);
    if (!cheap(f.params)) {
      (void)crypto::argon2_params_error(f.params);
      return;
    }
    (void)db::open_recovery_image(image, code);
  } catch (const db::KeyFileError&) {
  }
}

void fuzz_text(std::span<const unsigned char> in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  try {
    (void)db::crockford_decode(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    auto bytes = crypto::base64_decode(text);
    // Whatever decodes must encode back to the same text: the decoder accepts canonical text only.
    if (crypto::base64_encode(bytes) != text) __builtin_trap();
  } catch (const crypto::Base64Error&) {
  }
  static const unsigned char subkey[32] = {7};
  try {
    (void)services::decrypt_credential(subkey, text);
  } catch (const services::CredentialError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const unsigned char> in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: fuzz_mkw(in); break;
    case 1: fuzz_rcv(in); break;
    default: fuzz_text(in); break;
  }
  return 0;
}
