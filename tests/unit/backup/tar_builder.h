#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Hand-made tar archives, header by header, for the archives a tar writer would never produce.
namespace backup_test {

class TarBuilder {
 public:
  // One header (name up to 99 bytes, type flag, optional link name) and its data blocks.
  TarBuilder& entry(const std::string& name, char type, const std::string& data = {}, const std::string& link = {}) {
    unsigned char h[512] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 99));
    std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
    h[156] = static_cast<unsigned char>(type);
    std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 99));
    std::memcpy(h + 257, "ustar", 6);
    h[263] = '0';
    h[264] = '0';
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    h[155] = ' ';
    bytes_.insert(bytes_.end(), h, h + 512);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize((bytes_.size() + 511) / 512 * 512, 0);
    return *this;
  }
  TarBuilder& file(const std::string& name, const std::string& data) { return entry(name, '0', data); }
  TarBuilder& dir(const std::string& name) { return entry(name, '5'); }
  // A PAX local header whose records apply to the next entry.
  TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x') {
    std::string body;
    for (const auto& [k, v] : records) {
      std::string rec = " " + k + "=" + v + "\n";
      std::size_t len = rec.size() + 1;
      while (std::to_string(len).size() + rec.size() != len) ++len;
      body += std::to_string(len) + rec;
    }
    return entry("././@PaxHeader", type, body);
  }
  // A GNU long-name record for the next entry.
  TarBuilder& long_name(const std::string& name) { return entry("././@LongLink", 'L', name + std::string(1, '\0')); }
  std::vector<unsigned char> finish() const {
    std::vector<unsigned char> out = bytes_;
    out.resize(out.size() + 1024, 0);
    return out;
  }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace backup_test
