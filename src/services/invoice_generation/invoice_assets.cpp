/*
 * Embeds the invoice template and two font files in the program and hands them out as views. Each
 * file lies in read-only data between a start and an end label, whose distance is its size. The
 * views copy nothing and stay valid as long as the program runs.
 */
#include "services/invoice_generation/invoice_assets.h"

// The files are pulled in by the assembler at build time (CMake passes their paths and makes this
// file depend on them).
#define TOLVAREK_STR2(x) #x
// The second level lets a path macro expand before # quotes it; with one level the macro's name
// would be quoted instead.
#define TOLVAREK_STR(x) TOLVAREK_STR2(x)
// extern "C" keeps the C++ names equal to the assembler labels. The zero byte comes after the end
// label, so it is not counted in the size, and .previous returns to the section in use before.
#define TOLVAREK_INCBIN(sym, path)                                                                                     \
  __asm__(".section .rodata\n.global " #sym "_start\n.balign 16\n" #sym "_start:\n.incbin \"" path "\"\n.global " #sym \
          "_end\n" #sym "_end:\n.byte 0\n.previous\n");                                                                \
  extern "C" const unsigned char sym##_start[];                                                                        \
  extern "C" const unsigned char sym##_end[]

TOLVAREK_INCBIN(tolvarek_invoice_template, TOLVAREK_STR(TOLVAREK_INVOICE_TEMPLATE_PATH));
TOLVAREK_INCBIN(tolvarek_font_regular, TOLVAREK_STR(TOLVAREK_FONT_REGULAR_PATH));
TOLVAREK_INCBIN(tolvarek_font_bold, TOLVAREK_STR(TOLVAREK_FONT_BOLD_PATH));

namespace tolvarek_desktop::services::invoice_generation {

std::string_view embedded_invoice_template() {
  return {reinterpret_cast<const char*>(tolvarek_invoice_template_start),
          static_cast<std::size_t>(tolvarek_invoice_template_end - tolvarek_invoice_template_start)};
}

std::span<const unsigned char> embedded_font(bool bold) {
  if (bold) {
    return {tolvarek_font_bold_start, static_cast<std::size_t>(tolvarek_font_bold_end - tolvarek_font_bold_start)};
  }
  return {tolvarek_font_regular_start,
          static_cast<std::size_t>(tolvarek_font_regular_end - tolvarek_font_regular_start)};
}

}  // namespace tolvarek_desktop::services::invoice_generation
