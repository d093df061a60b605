/*
 * Reduces a requested locale to one of two language codes, hands it to the runtime, then has the
 * native menu rebuilt.
 */
#include "services/settings/app_locale.h"

#include <exception>
#include <string>

#include "domain/text.h"
#include "logging/log.h"
#include "runtime/app_locale.h"

namespace tolvarek_desktop::services {

TextResult<void> set_app_locale(runtime::AppHandle& app, std::string_view requested_text) {
  const std::string requested = domain::text::to_lower(domain::text::trim(requested_text));
  std::string language;
  // Only the first two letters count, so "fr-CA" gives "fr".
  if (requested.starts_with("fr")) {
    language = "fr";
  } else if (requested.starts_with("en")) {
    language = "en";
  } else {
    return std::string("unsupported locale");
  }

  runtime::set_app_locale_value(language);
  try {
    app.rebuild_menu(language);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Logs the normalised request, such as "fr-ca", not the two-letter code.
  TLOG_INFO("telemetry.locale", "application locale updated", {"locale", requested});
  return {};
}

}  // namespace tolvarek_desktop::services
