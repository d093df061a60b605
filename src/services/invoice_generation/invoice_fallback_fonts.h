#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Fonts for the scripts that Carlito has no glyphs for (a patient's name in Arabic, Hebrew, Chinese,
// Japanese, Korean, Devanagari or Thai). They are not built in: the drawn invoice asks for one only
// when a text needs it, and it is read from the installed Noto font packages.
namespace tolvarek_desktop::services::invoice_generation {

// Where Debian installs its fonts.
inline const std::filesystem::path kSystemFontsRoot = "/usr/share/fonts";

// The scripts the interface may ask for: "arabic", "hebrew", "cjk", "devanagari", "thai".
std::span<const std::string_view> fallback_font_scripts();

// The font file (TrueType, or for "cjk" an OpenType collection) below `root`; nothing when the
// package is not installed or the file cannot be read. An unknown script is nothing too.
std::optional<std::vector<unsigned char>> read_fallback_font(const std::filesystem::path& root, std::string_view script,
                                                             bool bold);

}  // namespace tolvarek_desktop::services::invoice_generation
