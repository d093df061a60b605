/*
 * Looks a script name up in one constexpr table of Noto font paths and reads the regular or bold
 * file from disk on each call, with no cache. The list of scripts given to callers is built from
 * that same table, so a new entry is listed and readable at once. An unknown script, an empty file
 * and a failed read all end as an empty optional.
 */
#include "services/invoice_generation/invoice_fallback_fonts.h"

#include <algorithm>
#include <array>
#include <exception>

#include "runtime/file_io.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

struct FallbackFont {
  std::string_view script;
  std::string_view regular;  // below the fonts root
  std::string_view bold;
};

// fonts-noto-core and fonts-noto-cjk.
constexpr std::array kFonts = {
    FallbackFont{"arabic", "truetype/noto/NotoSansArabic-Regular.ttf", "truetype/noto/NotoSansArabic-Bold.ttf"},
    FallbackFont{"hebrew", "truetype/noto/NotoSansHebrew-Regular.ttf", "truetype/noto/NotoSansHebrew-Bold.ttf"},
    FallbackFont{"cjk", "opentype/noto/NotoSansCJK-Regular.ttc", "opentype/noto/NotoSansCJK-Bold.ttc"},
    FallbackFont{"devanagari", "truetype/noto/NotoSansDevanagari-Regular.ttf",
                 "truetype/noto/NotoSansDevanagari-Bold.ttf"},
    FallbackFont{"thai", "truetype/noto/NotoSansThai-Regular.ttf", "truetype/noto/NotoSansThai-Bold.ttf"},
};

// Filled at compile time in table order; the array has static storage, so the span that
// fallback_font_scripts returns stays valid.
constexpr std::array<std::string_view, kFonts.size()> kScripts = [] {
  std::array<std::string_view, kFonts.size()> out{};
  for (std::size_t i = 0; i < kFonts.size(); ++i) out[i] = kFonts[i].script;
  return out;
}();

// The CJK collections are about 20 MB each.
constexpr std::size_t kMaxFontBytes = 64u * 1024u * 1024u;

}  // namespace

std::span<const std::string_view> fallback_font_scripts() { return kScripts; }

std::optional<std::vector<unsigned char>> read_fallback_font(const std::filesystem::path& root, std::string_view script,
                                                             bool bold) {
  const auto font = std::find_if(kFonts.begin(), kFonts.end(), [&](const auto& f) { return f.script == script; });
  if (font == kFonts.end()) return std::nullopt;
  try {
    // The table's paths must stay relative: with an absolute right-hand side, the path operator /
    // would drop `root`.
    auto file = runtime::read_small_file(root / (bold ? font->bold : font->regular), kMaxFontBytes);
    if (file.bytes.empty()) return std::nullopt;
    return std::move(file.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvarek_desktop::services::invoice_generation
