#pragma once

// The invoice settings as a save sends them: the whole record, read strictly. A key missing from
// the argument is refused like any missing argument key, so that a partial save never resets the
// settings it left out to their defaults; null is still accepted for the three optional paths.
// The settings file itself keeps its lenient reading (InvoiceSettings).

#include "types/invoice.h"

namespace tolvarek_types {

struct WholeInvoiceSettings {
  InvoiceSettings settings;
};
namespace json {
template <>
struct Reader<WholeInvoiceSettings> {
  static WholeInvoiceSettings read(const nlohmann::json& v);
};
}  // namespace json

}  // namespace tolvarek_types
