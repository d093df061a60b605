#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The logo and signature of invoices: measuring and reading the pictures, and putting them into
// (or taking them out of) the template's two named image frames.
namespace tolvarek_desktop::services::invoice_generation {

// Width and height in pixels of a PNG, GIF, BMP, WebP or JPEG picture; nothing otherwise.
std::optional<std::pair<std::uint32_t, std::uint32_t>> get_image_dimensions(std::span<const unsigned char> bytes);

// Pictures larger than this are not read.
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

// The file in standard Base64, when it is a regular file of at most 5 MiB whose content
// get_image_dimensions recognises; nothing otherwise.
std::optional<std::string> image_to_base64(const std::string& path);

// The frame named `name` with its picture replaced by `data` (Base64) and its box fitted to the
// picture's aspect ratio; nothing when the frame or its picture is not found.
std::optional<std::string> replace_binary_data_for_frame(const std::string& document, std::string_view name,
                                                         const std::string& data);
// The document without that frame (unchanged when there is none).
std::string remove_frame_by_name(const std::string& document, std::string_view name);

// The image frame step of one filled document: the signature first, then the logo; each frame
// receives its picture or is removed. Warning codes are appended.
std::string apply_image_frames(std::string document, const std::optional<std::string>& logo_path,
                               const std::optional<std::string>& signature_path, std::vector<std::string>& warnings);

}  // namespace tolvarek_desktop::services::invoice_generation
