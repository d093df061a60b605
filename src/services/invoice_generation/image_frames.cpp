/*
 * Measures logo and signature pictures from their header bytes and places them, as Base64, in the
 * image frames of a document held as XML text. A picture goes from its path through the size and
 * format checks to Base64, and is then decoded again to fit its frame to its proportions. The
 * document is edited by text search, without an XML parser, and each step returns a new string. A
 * picture that cannot be used costs its frame and adds a warning code, but does not stop the
 * document.
 */
#include "services/invoice_generation/image_frames.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "crypto/encoding.h"
#include "domain/text.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

// These readers do not check bounds: the caller must have made sure that the last byte read
// exists. "be" takes the high byte first, "le" the low byte first.
std::uint32_t be16(std::span<const unsigned char> b, std::size_t i) {
  return (static_cast<std::uint32_t>(b[i]) << 8) | b[i + 1];
}
std::uint32_t le16(std::span<const unsigned char> b, std::size_t i) {
  return (static_cast<std::uint32_t>(b[i + 1]) << 8) | b[i];
}
std::uint32_t be32(std::span<const unsigned char> b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le32(std::span<const unsigned char> b, std::size_t i) { return (le16(b, i + 2) << 16) | le16(b, i); }
std::uint32_t le24(std::span<const unsigned char> b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) | (static_cast<std::uint32_t>(b[i + 1]) << 8) |
         (static_cast<std::uint32_t>(b[i + 2]) << 16);
}

// Unlike the number readers, this checks the length itself and answers false when the text would
// run past the end.
bool starts(std::span<const unsigned char> b, std::size_t at, std::string_view text) {
  if (b.size() < at + text.size()) return false;
  return std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// Walks the segments until a frame header gives the size. p starts after the two opening bytes,
// and each round moves it forward, so the loop ends on damaged data too.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_dimensions(std::span<const unsigned char> b) {
  const std::size_t n = b.size();
  std::size_t p = 2;
  while (true) {
    while (p < n && b[p] == 0xFF) ++p;
    if (p >= n) return std::nullopt;
    const unsigned char m = b[p];
    // Covers the furthest read below, the two width bytes at p + 6 and p + 7.
    if (p + 8 >= n) return std::nullopt;
    std::size_t next = 0;
    // These markers stand alone, with no length after them.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      next = p + 1;
    } else if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      // After the marker come two length bytes and one precision byte, then the height and the
      // width; the pair is returned width first.
      return std::pair{be16(b, p + 6), be16(b, p + 4)};
    } else {
      // The length counts its own two bytes but not the marker. With the marker at 3 and a length
      // of 16, the next segment starts at 20.
      next = p + 1 + be16(b, p + 1);
    }
    if (next + 8 >= n) return std::nullopt;
    p = next;
  }
}

// The text between `attr="` and the next quote in `tag`, as a positive box size; `fallback` otherwise.
float box_size(const std::string& tag, std::string_view attr) {
  const std::string open = std::string(attr) + "=\"";
  const auto at = tag.find(open);
  if (at == std::string::npos) return 4.0f;
  const auto end = tag.find('"', at + open.size());
  if (end == std::string::npos) return 4.0f;
  std::string kept;
  // Keeps digits and points, so "3.5cm" gives "3.5".
  for (char c : tag.substr(at + open.size(), end - at - open.size())) {
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  try {
    std::size_t used = 0;
    // std::stof stops at the first character it cannot use, so "1.2.3" reads only three of its
    // five characters and falls back; an empty text throws and falls back as well.
    const float v = std::stof(kept, &used);
    if (used != kept.size()) return 4.0f;
    return v;
  } catch (const std::exception&) {
    return 4.0f;
  }
}

std::string cm(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fcm", static_cast<double>(v));
  return buf;
}

// Overwrites the value between the quotes. When the attribute is absent or its quote is not
// closed, the tag stays as it was and the answer is false.
bool set_attr(std::string& tag, std::string_view attr, const std::string& value) {
  const std::string open = std::string(attr) + "=\"";
  const auto at = tag.find(open);
  if (at == std::string::npos) return false;
  const auto end = tag.find('"', at + open.size());
  if (end == std::string::npos) return false;
  tag.replace(at + open.size(), end - at - open.size(), value);
  return true;
}

// Goes by position, not by name: cuts from the first opening tag through the next closing tag. A
// document without a complete frame comes back unchanged.
std::string remove_first_frame(const std::string& document) {
  const auto start = document.find("<draw:frame");
  if (start == std::string::npos) return document;
  const auto end = document.find("</draw:frame>", start);
  if (end == std::string::npos) return document;
  return document.substr(0, start) + document.substr(end + std::strlen("</draw:frame>"));
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> get_image_dimensions(std::span<const unsigned char> b) {
  const std::size_t n = b.size();
  if (n < 2) return std::nullopt;
  static constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The width and height are big-endian at offsets 16 and 20, hence the 24 bytes required.
  if (n >= 24 && std::memcmp(b.data(), kPng, 8) == 0) return std::pair{be32(b, 16), be32(b, 20)};
  if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) {
    if (n < 10) return std::nullopt;
    return std::pair{le16(b, 6), le16(b, 8)};
  }
  if (n >= 26 && starts(b, 0, "BM")) {
    // The height is signed, negative when the rows are stored from the top down. It is widened to
    // 64 bits before the sign is turned, because the smallest 32-bit value has no positive
    // counterpart.
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    const std::uint32_t height =
        h < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint32_t>(h);
    return std::pair{le32(b, 18), height};
  }
  if (n >= 30 && starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) {
    // The size takes the low 14 bits; the two above them are a scaling hint.
    if (starts(b, 12, "VP8 ")) return std::pair{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    if (starts(b, 12, "VP8L")) {
      // Width and height are each stored minus one in 14 bits, packed across bytes 21 to 24. The
      // bytes 1F C3 95 00 give 1 + 31 + 768 = 800 by 1 + 3 + 596 = 600.
      const std::uint32_t w = 1 + b[21] + (static_cast<std::uint32_t>(b[22] & 0x3F) << 8);
      const std::uint32_t h = 1 + (b[22] >> 6) + (static_cast<std::uint32_t>(b[23]) << 2) +
                              (static_cast<std::uint32_t>(b[24] & 0x0F) << 10);
      return std::pair{w, h};
    }
    // Here both sizes are stored minus one in three bytes; the last one read is byte 29.
    if (starts(b, 12, "VP8X")) return std::pair{1 + le24(b, 24), 1 + le24(b, 27)};
  }
  if (n >= 11 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_dimensions(b);
  return std::nullopt;
}

std::optional<std::string> image_to_base64(const std::string& path) {
  struct stat st {};
  // Testing the type before opening keeps out directories, and pipes on which a read could wait
  // forever.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) return std::nullopt;
  try {
    auto file = runtime::read_small_file(path, kMaxImageBytes);
    // The file may have grown since stat, so the size is tested again on what was read.
    if (file.size > kMaxImageBytes) return std::nullopt;
    if (!get_image_dimensions(file.bytes)) return std::nullopt;
    return crypto::base64_encode(file.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> replace_binary_data_for_frame(const std::string& document, std::string_view name,
                                                         const std::string& data) {
  const std::string name_attr = "draw:name=\"" + std::string(name) + "\"";
  const auto name_at = document.find(name_attr);
  if (name_at == std::string::npos) return std::nullopt;
  // The name is an attribute inside the opening tag, so the tag's start is the nearest one before
  // it.
  const auto tag_start = document.rfind("<draw:frame", name_at);
  if (tag_start == std::string::npos) return std::nullopt;
  const auto tag_end = document.find('>', tag_start);
  if (tag_end == std::string::npos) return std::nullopt;
  const std::string old_tag = document.substr(tag_start, tag_end - tag_start + 1);
  const float box_w = box_size(old_tag, "svg:width");
  const float box_h = box_size(old_tag, "svg:height");

  float w = box_w;
  float h = box_h;
  // Base64 contains no comma, so anything up to the last one is a prefix and is left out of the
  // measuring.
  const auto comma = data.rfind(',');
  const std::string b64 = domain::text::trim(comma == std::string::npos ? data : data.substr(comma + 1));
  // A picture that cannot be decoded or measured keeps the box sizes read from the tag.
  try {
    const auto bytes = crypto::base64_decode(b64);
    if (auto dims = get_image_dimensions(bytes); dims && dims->first > 0 && dims->second > 0) {
      // The smaller ratio makes the picture fill the box on one side without passing it on the
      // other: 800 by 400 pixels in a box of 4 by 4 cm gives a scale of 0.005, so 4.00 by 2.00 cm.
      const float scale = std::min(box_w / static_cast<float>(dims->first), box_h / static_cast<float>(dims->second));
      w = static_cast<float>(dims->first) * scale;
      h = static_cast<float>(dims->second) * scale;
    }
  } catch (const std::exception&) {
  }
  std::string new_tag = old_tag;
  set_attr(new_tag, "svg:width", cm(w));
  // A height is added only when the attribute is truly absent, just before the closing '>'; the
  // second test avoids writing it twice when its quote is not closed.
  if (!set_attr(new_tag, "svg:height", cm(h)) && new_tag.find("svg:height=\"") == std::string::npos) {
    new_tag.insert(new_tag.size() - 1, " svg:height=\"" + cm(h) + "\"");
  }

  const auto image = document.find("<draw:image", name_at);
  if (image == std::string::npos) return std::nullopt;
  static constexpr std::string_view kOpen = "<office:binary-data>";
  const auto open = document.find(kOpen, image);
  if (open == std::string::npos) return std::nullopt;
  const auto close = document.find("</office:binary-data>", open);
  if (close == std::string::npos) return std::nullopt;
  std::string out = document;
  // The picture data lies after the tag, so it is replaced first; changing the tag first would
  // shift the offsets found for the data.
  out.replace(open + kOpen.size(), close - open - kOpen.size(), data);
  out.replace(tag_start, old_tag.size(), new_tag);
  return out;
}

std::string remove_frame_by_name(const std::string& document, std::string_view name) {
  const std::string name_attr = "draw:name=\"" + std::string(name) + "\"";
  const auto name_at = document.find(name_attr);
  if (name_at == std::string::npos) return document;
  const auto start = document.rfind("<draw:frame", name_at);
  if (start == std::string::npos) return document;
  const auto end = document.find("</draw:frame>", name_at);
  if (end == std::string::npos) return document;
  return document.substr(0, start) + document.substr(end + std::strlen("</draw:frame>"));
}

// A path that is not set removes the frame silently, while a path that is set but unusable also
// adds a warning.
std::string apply_image_frames(std::string document, const std::optional<std::string>& logo_path,
                               const std::optional<std::string>& signature_path, std::vector<std::string>& warnings) {
  if (!signature_path) {
    document = remove_frame_by_name(document, "signature");
  } else if (auto data = image_to_base64(*signature_path); !data) {
    warnings.emplace_back("signature_path_unavailable");
    document = remove_frame_by_name(document, "signature");
  } else {
    auto replaced = replace_binary_data_for_frame(document, "signature", *data);
    if (!replaced || *replaced == document) {
      warnings.emplace_back("signature_replace_failed");
      document = remove_frame_by_name(document, "signature");
    } else {
      document = std::move(*replaced);
    }
  }
  if (!logo_path) {
    // Removes the first frame that the signature step left, whatever its name, so the order of the
    // two steps matters.
    document = remove_first_frame(document);
  } else if (auto data = image_to_base64(*logo_path); !data) {
    warnings.emplace_back("logo_path_unavailable");
    document = remove_frame_by_name(document, "logo");
  } else {
    auto replaced = replace_binary_data_for_frame(document, "logo", *data);
    if (!replaced) {
      warnings.emplace_back("logo_replace_failed");
      document = remove_frame_by_name(document, "logo");
    } else {
      document = std::move(*replaced);
    }
  }
  return document;
}

}  // namespace tolvarek_desktop::services::invoice_generation
