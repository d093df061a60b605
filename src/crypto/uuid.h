#pragma once

#include <array>
#include <span>
#include <string>

#include "crypto/random.h"

namespace tolvarek_desktop::crypto {

// Where a UUID's bytes come from: fills the span or throws CryptoError.
using RandomFill = void (*)(std::span<unsigned char>);

// Lower-case hyphenated random UUID, version 4 ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"), from
// the operating system's random source. A failing source throws CryptoError: an identifier
// that may repeat is never handed out in its place.
std::string random_uuid_v4(RandomFill fill = random_bytes);

// The version-4 UUID text of 16 bytes: the version and variant bits are set, the rest kept.
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);

}  // namespace tolvarek_desktop::crypto
