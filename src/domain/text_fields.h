#pragma once

// The plain-text rule over every text member of an input record, driven by the record's own field
// list: a field added to the record is checked without anyone listing it here.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "domain/validation.h"
#include "types/record.h"

namespace tolvarek_desktop::domain {

// The first text field (declaration order) holding a control character other than tab and line
// ends, as that field's refusal; nothing when every one is plain.
template <tolvarek_types::record_type R>
DomainCheck validate_text_fields(const R& record) {
  DomainCheck outcome;
  std::apply(
      [&](const auto&... f) {
        auto check = [&](const auto& field) {
          if (!outcome) return;
          using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
          if constexpr (std::is_same_v<Member, std::string>) {
            outcome = validate_plain_text(field.key, std::string_view(record.*(field.member)));
          } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
            outcome = validate_plain_text(field.key, record.*(field.member));
          }
        };
        (check(f), ...);
      },
      tolvarek_types::Record<R>::fields);
  return outcome;
}

}  // namespace tolvarek_desktop::domain
