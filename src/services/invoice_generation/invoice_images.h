#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

// The logo and signature as the drawn invoice takes them: its PDF writer reads PNG and JPEG only,
// so the other formats the settings accept (WebP, BMP, GIF) are turned into PNG first.
namespace tolvarek_desktop::services::invoice_generation {

// PNG and JPEG bytes as they are; WebP, BMP and GIF decoded and written again as PNG; nothing for
// bytes that are none of these or that do not decode.
std::optional<std::vector<unsigned char>> drawable_image(std::span<const unsigned char> bytes);

// The picture at `path` (see image_to_base64) in standard Base64, through drawable_image. A file
// that exists but does not decode is handed over as it is, so that the drawing refuses it aloud
// instead of printing the invoice without it.
std::optional<std::string> drawable_image_base64(const std::string& path);

}  // namespace tolvarek_desktop::services::invoice_generation
