#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "runtime/app_locale.h"

namespace tolvarek_desktop::commands {

namespace {

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

CommandReply set_app_locale(CommandContext& ctx) {
  const std::string requested = lower(trim(ctx.args.required<std::string>("locale")));
  std::string language;
  if (requested.starts_with("fr")) {
    language = "fr";
  } else if (requested.starts_with("en")) {
    language = "en";
  } else {
    return CommandReply::failure_text("unsupported locale");
  }

  runtime::set_app_locale_value(language);
  try {
    ctx.app.rebuild_menu(language);
  } catch (const std::exception& e) {
    // The new language stays; the shell keeps the menu it had.
    return CommandReply::failure_text(e.what());
  }
  TLOG_INFO("telemetry.locale", "application locale updated", {"locale", requested});
  return CommandReply::success(nullptr);
}

}  // namespace

void register_locale_commands(CommandRegistry& registry) { registry.add("set_app_locale", set_app_locale); }

}  // namespace tolvarek_desktop::commands
