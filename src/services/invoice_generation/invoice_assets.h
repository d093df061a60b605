#pragma once

#include <span>
#include <string_view>

// Files built into the executable for invoices: the document template and the two Carlito fonts
// that the interface registers as "Calibri".
namespace tolvarek_desktop::services::invoice_generation {

std::string_view embedded_invoice_template();
std::span<const unsigned char> embedded_font(bool bold);

}  // namespace tolvarek_desktop::services::invoice_generation
