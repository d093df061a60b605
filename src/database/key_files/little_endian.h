/*
 * Writes and reads integers byte by byte, lowest byte first, so the stored fields come out the
 * same whatever the host's byte order or alignment.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width little-endian fields of the key files.
namespace tolvarek_desktop::db {

template <typename T>
void put_le(unsigned char* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
}

template <typename T>
T get_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace tolvarek_desktop::db
