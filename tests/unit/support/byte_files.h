#pragma once

// Byte-level helpers of the key-file and crypto tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarek_test {

inline std::vector<unsigned char> unhex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& p, std::span<const unsigned char> b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every entry of the directory with its bytes (empty for non-files): "nothing on disk changed" is
// checked against it.
inline std::map<std::string, std::vector<unsigned char>> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<unsigned char>> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] =
        std::filesystem::is_regular_file(e) ? read_bytes(e.path()) : std::vector<unsigned char>{};
  return out;
}

}  // namespace tolvarek_test
