/*
 * Turns stored templates and session dates into the subject and body of an invoice e-mail, and
 * holds the text helpers around that work. Rendering resolves the month and year from the session
 * date, picks the user's template or a built-in French text when the template is blank, then fills
 * the placeholders. For an HTML body the inserted texts are escaped first; plain bodies and
 * subjects take them as they are. The date parsers share one convention: a cursor moves forward
 * through the text, and a pattern counts only when it consumes the text to its end. Apart from the
 * locale variable and one overload that reads the clock, results depend on the arguments alone.
 */
#include "services/email/email_templates.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "domain/text.h"

namespace tolvarek_desktop::services::email {

namespace {

// Indexed from 0 for January, so callers shift a calendar month down by one.
constexpr std::array<const char*, 12> kFrench = {"janvier",   "f\u00e9vrier", "mars",     "avril",
                                                 "mai",       "juin",         "juillet",  "ao\u00fbt",
                                                 "septembre", "octobre",      "novembre", "d\u00e9cembre"};
constexpr std::array<const char*, 12> kEnglish = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

// Length of the white-space character at `pos`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // Reads past the end give 0, which matches no continuation byte below; a sequence cut short at
  // the end of the text is thus not white space.
  auto byte = [&](std::size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0; };
  // From here on, the UTF-8 forms of the non-ASCII spaces, such as the no-break space 0xc2 0xa0.
  // The length returned is in bytes, which lets callers step over the whole character.
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;
  if (c == 0xe2 && byte(1) == 0x80 &&
      ((byte(2) >= 0x80 && byte(2) <= 0x8a) || byte(2) == 0xa8 || byte(2) == 0xa9 || byte(2) == 0xaf))
    return 3;
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

// Length of the white-space character that ends at `end` (exclusive), 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Tries the possible byte lengths, shortest first, and accepts one only if the character fills
  // it exactly. For a no-break space, the last byte 0xa0 alone is no space, then the two bytes
  // together match with length 2.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

struct Ymd {
  int year;
  unsigned month;
  unsigned day;
};

// The calendar check also knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 and
// month 13 do not.
bool valid_ymd(int y, int m, int d) {
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                     std::chrono::day(static_cast<unsigned>(d)))
      .ok();
}

// Fixed-width digits at `pos`, advancing it.
bool digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  // On failure neither `pos` nor `out` changes; the cursor moves only once all `count` characters
  // have proved to be digits.
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += count;
  return true;
}

// Consumes one expected character, or leaves the cursor where it was.
bool lit(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" at the start, with a valid date.
bool date_prefix(std::string_view s, std::size_t& pos, Ymd& out) {
  // Text after the date is left to the caller: on "2024-03-05T14h30" it succeeds with `pos` at 10.
  // After a failure `pos` may already have moved, so a new attempt must start from a fresh cursor.
  int y = 0, m = 0, d = 0;
  if (!digits(s, pos, 4, y) || !lit(s, pos, '-') || !digits(s, pos, 2, m) || !lit(s, pos, '-') || !digits(s, pos, 2, d))
    return false;
  if (!valid_ymd(y, m, d)) return false;
  out = {y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
  return true;
}

// One of the date-and-time patterns: date, separator, HH, the minute mark, MM, optional :SS.
bool date_time(std::string_view s, char sep, char minute_mark, bool with_seconds, Ymd& out) {
  // Each call parses from the start with its own cursor and writes `out` only on a full match, so
  // patterns can be tried in turn on the same target.
  std::size_t pos = 0;
  Ymd date{};
  int h = 0, mi = 0, sec = 0;
  if (!date_prefix(s, pos, date) || !lit(s, pos, sep) || !digits(s, pos, 2, h) || !lit(s, pos, minute_mark) ||
      !digits(s, pos, 2, mi))
    return false;
  if (with_seconds && (!lit(s, pos, ':') || !digits(s, pos, 2, sec))) return false;
  // Leftover characters reject the pattern, which keeps a text with seconds from matching the form
  // without them. Second 60 is allowed for a leap second.
  if (pos != s.size() || h > 23 || mi > 59 || sec > 60) return false;
  out = date;
  return true;
}

// The date is kept as written and the offset is only checked, never applied:
// "2024-03-31T23:30:00-05:00" stays in March although it is already April in UTC.
bool rfc3339(std::string_view s, Ymd& out) {
  std::size_t pos = 0;
  Ymd date{};
  int h = 0, mi = 0, sec = 0;
  if (!date_prefix(s, pos, date)) return false;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return false;
  ++pos;
  if (!digits(s, pos, 2, h) || !lit(s, pos, ':') || !digits(s, pos, 2, mi) || !lit(s, pos, ':') ||
      !digits(s, pos, 2, sec))
    return false;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A decimal point needs at least one digit after it.
    if (pos == start) return false;
  }
  // The zone is mandatory here; a time without one has to match one of the `date_time` patterns.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || !lit(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) return false;
  } else {
    return false;
  }
  if (pos != s.size() || h > 23 || mi > 59 || sec > 60) return false;
  out = date;
  return true;
}

Ymd utc_date(std::chrono::system_clock::time_point now) {
  // Flooring goes towards the past, so an instant before 1970 still falls on its own day rather
  // than the next.
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(days);
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace

// Works from both ends, character by character instead of byte by byte. When the text is all white
// space, the first loop reaches `end`, the second does not run and the result is empty.
std::string trim_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

// Closing and opening tags ask for the same breaks, and these do not add up: two adjacent
// paragraphs "Bonjour" and "Merci" come out with exactly one blank line between them. Tags with no
// layout role disappear and leave their content joined to its surroundings.
std::string html_to_text(std::string_view html) {
  // Layout first, on the source text with its entities still encoded (so an &nbsp; survives the
  // collapsing of white space), then one decoding pass.
  std::string laid;
  laid.reserve(html.size());
  auto push_space = [&laid] {
    // Runs of white space shrink to one space, and none is added at the start of the text or of a
    // line.
    if (!laid.empty() && laid.back() != ' ' && laid.back() != '\n') laid.push_back(' ');
  };
  // The text so far ends with at least `lines` line breaks (none at the very start).
  auto end_lines = [&laid](std::size_t lines) {
    while (!laid.empty() && laid.back() == ' ') laid.pop_back();
    if (laid.empty()) return;
    // Existing breaks are counted first and only the shortfall is added, so nested or adjacent
    // blocks do not pile up empty lines.
    std::size_t have = 0;
    for (auto it = laid.rbegin(); it != laid.rend() && *it == '\n'; ++it) ++have;
    for (; have < lines; ++have) laid.push_back('\n');
  };
  std::size_t i = 0;
  // "<" and ">" are ASCII, so a byte walk cuts no multi-byte character in two.
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;  // an unclosed tag swallows the rest
      std::string_view tag = html.substr(i + 1, close - i - 1);
      // Without its slash, a closing tag goes through the same name test as the opening one.
      if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      std::string name;
      for (const char t : tag) {
        // The name stops at the first character that is neither letter nor digit, which drops
        // attributes and a self-closing slash. Upper case is lowered for the comparisons below; a
        // comment or a doctype yields an empty name and so no layout.
        if (!((t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z') || (t >= '0' && t <= '9'))) break;
        name.push_back(t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
      }
      const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
      if (name == "br") {
        while (!laid.empty() && laid.back() == ' ') laid.pop_back();
        // Each line-break tag adds its own break, so two in a row leave an empty line, unlike the
        // block tags that only top up to a minimum.
        if (!laid.empty()) laid.push_back('\n');
      } else if (name == "p") {
        end_lines(2);  // a paragraph stands between blank lines
      } else if (heading || name == "div" || name == "li" || name == "tr" || name == "ul" || name == "ol" ||
                 name == "blockquote" || name == "table") {
        end_lines(1);
      }
      i = close + 1;
    } else if (c == '>') {
      // A ">" outside a tag is dropped; one meant as text has to arrive as an entity, which is
      // decoded later.
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      push_space();
      ++i;
    } else {
      laid.push_back(c);
      ++i;
    }
  }
  while (!laid.empty() && (laid.back() == ' ' || laid.back() == '\n')) laid.pop_back();
  // One pass, so "&amp;lt;" reads back as the "&lt;" it stands for.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities = {{{"&nbsp;", " "},
                                                                                              {"&amp;", "&"},
                                                                                              {"&lt;", "<"},
                                                                                              {"&gt;", ">"},
                                                                                              {"&quot;", "\""},
                                                                                              {"&#39;", "'"},
                                                                                              {"&#34;", "\""}}};
  std::string out;
  out.reserve(laid.size());
  for (std::size_t pos = 0; pos < laid.size();) {
    bool decoded = false;
    if (laid[pos] == '&') {
      for (const auto& [entity, text] : kEntities) {
        if (laid.compare(pos, entity.size(), entity) == 0) {
          out.append(text);
          pos += entity.size();
          decoded = true;
          break;
        }
      }
    }
    // An "&" that starts none of the listed entities is copied as it stands, along with what
    // follows it.
    if (!decoded) out.push_back(laid[pos++]);
  }
  return out;
}

// English and French placeholder names share the same values, and an unknown placeholder stays in
// the text. Nothing is escaped here: for an HTML template the caller passes values already
// escaped.
std::string render_template(std::string_view tmpl, std::string_view first_name, std::string_view last_name) {
  std::string out(tmpl);
  domain::text::replace_all(out, "{{first_name}}", first_name);
  domain::text::replace_all(out, "{{last_name}}", last_name);
  domain::text::replace_all(out, "{{prenom}}", first_name);
  domain::text::replace_all(out, "{{nom}}", last_name);
  return out;
}

// `month` and `year` belong to the invoiced session, while `current_month` is the month of
// sending. A March session e-mailed in April gives "mars" for the month placeholders and "avril"
// for the current one. The count is digits only and needs no escaping.
std::string render_template_with_date(std::string_view tmpl, std::string_view first_name, std::string_view last_name,
                                      std::string_view current_month, std::string_view month, std::string_view year,
                                      std::uint32_t invoice_count) {
  std::string out = render_template(tmpl, first_name, last_name);
  domain::text::replace_all(out, "{{current_month}}", current_month);
  domain::text::replace_all(out, "{{session_month}}", month);
  domain::text::replace_all(out, "{{invoice_month}}", month);
  domain::text::replace_all(out, "{{month}}", month);
  domain::text::replace_all(out, "{{year}}", year);
  domain::text::replace_all(out, "{{mois}}", month);
  domain::text::replace_all(out, "{{ann\u00e9e}}", year);
  domain::text::replace_all(out, "{{annee}}", year);
  domain::text::replace_all(out, "{{invoice_count}}", std::to_string(invoice_count));
  return out;
}

std::string month_name_for_locale(std::uint32_t month, std::string_view locale) {
  // Out-of-range months are clamped: 0 gives January and 13 gives December. Testing 0 first also
  // avoids the unsigned wrap of `month - 1`.
  const std::size_t index = month == 0 ? 0 : (month > 12 ? 11 : month - 1);
  std::string lang = trim_space(locale);
  for (char& c : lang) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the first two letters count, after trimming and lowering: " FR_ca" is French. A locale
  // that does not start with "fr" gets English names.
  const bool french = lang.size() >= 2 && lang.compare(0, 2, "fr") == 0;
  return french ? kFrench[index] : kEnglish[index];
}

// Read from the environment at each call, with French when the variable is unset. The value is
// copied into a string at once, so no pointer into the environment is kept.
std::string email_locale() {
  const char* value = std::getenv("APP_LOCALE");
  return value == nullptr ? std::string("fr") : std::string(value);
}

// The wall-clock form; the overload below takes the instant, so a caller can render a whole e-mail
// against one `now`.
std::pair<std::string, std::string> resolve_invoice_month_year(std::string_view date_text) {
  return resolve_invoice_month_year(date_text, std::chrono::system_clock::now());
}

std::pair<std::string, std::string> resolve_invoice_month_year(std::string_view date_text,
                                                               std::chrono::system_clock::time_point now) {
  Ymd date{};
  // Tried in turn until one matches the whole text. "2024-03-05T14h30" matches the first;
  // "2024-03-05T14:30:00Z" fails the first five, the "Z" being left over in the closest of them,
  // and is accepted by the last.
  const bool parsed = date_time(date_text, 'T', 'h', false, date) || date_time(date_text, ' ', ':', true, date) ||
                      date_time(date_text, ' ', ':', false, date) || date_time(date_text, 'T', ':', true, date) ||
                      date_time(date_text, 'T', ':', false, date) || rfc3339(date_text, date);
  if (!parsed) {
    std::size_t pos = 0;
    // A bare date is accepted only when nothing follows it. For "2024-03-05abc" the prefix has
    // already filled `date`, so the fallback has to overwrite it with the current UTC date.
    if (!(date_prefix(date_text, pos, date) && pos == date_text.size())) date = utc_date(now);
  }
  return {month_name_for_locale(date.month, email_locale()), std::to_string(date.year)};
}

// A simple test for both signs anywhere in the text, in either order. A body with only one of
// them, such as "1 < 2", stays plain and is rendered without escaping.
bool is_html_body(std::string_view body) {
  return body.find('<') != std::string_view::npos && body.find('>') != std::string_view::npos;
}

// Each source character is handled once, so the "&" of an entity just written is not escaped
// again. It is meant for values about to be inserted, not for the template, whose tags must
// survive.
std::string escape_html_minimal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The date goes in exactly as stored, with no parsing or reformatting.
std::string fallback_subject(std::string_view date_start) {
  return "Facture Tolvarek \u2014 " + std::string(date_start);
}

std::string fallback_body(std::string_view patient_name, std::string_view service_label, std::uint32_t invoice_count) {
  const std::string name = trim_space(patient_name);
  // The plural text names the number of invoices and ignores the service label, since one label
  // cannot describe several sessions. Counts of 0 and 1 both use the singular text.
  if (invoice_count > 1) {
    return "Bonjour " + name + ",\n\nVeuillez trouver en pi\u00e8ces jointes vos " + std::to_string(invoice_count) +
           " factures.\n\nCordialement,";
  }
  std::string service = trim_space(service_label);
  // A blank label becomes a generic wording, so the sentence stays complete.
  if (service.empty()) service = "votre s\u00e9ance";
  return "Bonjour " + name + ",\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour " + service +
         ".\n\nCordialement,";
}

// Subject and body fall back independently: a blank subject template does not affect a custom
// body, and the reverse. Blankness is judged on the trimmed template, but the template is then
// rendered with its own white space intact.
InvoiceEmailTexts render_invoice_email_texts(const InvoiceEmailTextInputs& in,
                                             std::chrono::system_clock::time_point now) {
  const std::string locale = email_locale();
  // Taken from the same `now` that serves as fallback for an unreadable session date, so both
  // months agree in that case.
  const std::string current_month = month_name_for_locale(utc_date(now).month, locale);
  const auto [month, year] = resolve_invoice_month_year(in.date_start, now);
  InvoiceEmailTexts out;
  if (trim_space(in.subject_template).empty()) {
    out.subject = fallback_subject(in.date_start);
  } else {
    out.subject = render_template_with_date(in.subject_template, in.first_name, in.last_name, current_month, month,
                                            year, in.invoice_count);
  }
  if (trim_space(in.body_template).empty()) {
    out.body = fallback_body(in.patient_name, in.service_label, in.invoice_count);
  } else if (is_html_body(in.body_template)) {
    // Only this branch marks the body as HTML; the fallback body is plain text with line breaks.
    // The values are escaped before insertion so that a name containing "&" or "<" shows as text
    // and does not become markup.
    out.body_is_html = true;
    out.body = render_template_with_date(in.body_template, escape_html_minimal(in.first_name),
                                         escape_html_minimal(in.last_name), escape_html_minimal(current_month),
                                         escape_html_minimal(month), escape_html_minimal(year), in.invoice_count);
  } else {
    out.body = render_template_with_date(in.body_template, in.first_name, in.last_name, current_month, month, year,
                                         in.invoice_count);
  }
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // The instant is split by hand into whole seconds and nanoseconds, because the fraction is
  // printed with a variable width.
  const auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division truncates towards zero, so an instant before 1970 leaves a negative remainder. Half a
  // second before the epoch gives secs = 0 and frac = -500000000, corrected to -1 and 500000000,
  // which prints as 23:59:59.500 on 1969-12-31.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const auto tp = sys_seconds(seconds(secs));
  const auto days = floor<std::chrono::days>(tp);
  const year_month_day ymd(days);
  const hh_mm_ss hms(tp - days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out(buf);
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
  // zero: 120000000 ns prints ".120", 250000 ns ".000250" and 1500 ns ".000001500". The zero
  // padding keeps each digit in its decimal place.
  if (frac != 0) {
    char f[16];
    if (frac % 1000000 == 0) {
      std::snprintf(f, sizeof f, ".%03lld", static_cast<long long>(frac / 1000000));
    } else if (frac % 1000 == 0) {
      std::snprintf(f, sizeof f, ".%06lld", static_cast<long long>(frac / 1000));
    } else {
      std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    }
    out += f;
  }
  // UTC is written as a numeric offset instead of "Z"; the `rfc3339` parser above accepts both.
  return out + "+00:00";
}

}  // namespace tolvarek_desktop::services::email
