#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "crypto/random.h"

namespace tolvarek_desktop::crypto {

// Where a UUID's bytes come from: fills the span or throws CryptoError.
using RandomFill = void (*)(std::span<unsigned char>);

// Lower-case hyphenated random UUID, version 4 ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"), from
// the operating system's random source. A failing source throws CryptoError: an identifier
// that may repeat is never handed out in its place.
std::string random_uuid_v4(RandomFill fill = random_bytes);

// Name-based UUID version 5 (RFC 4122, SHA-1) of `name` under the namespace given in its text
// form; lower-case hyphenated. Throws CryptoError on a namespace that is not a UUID text.
std::string name_uuid_v5(std::string_view namespace_text, std::string_view name);

// The version-4 UUID text of 16 bytes: the version and variant bits are set, the rest kept.
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);

}  // namespace tolvarek_desktop::crypto
