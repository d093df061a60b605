#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The pure text functions of invoice e-mails: placeholder substitution, month names, the month a
// session's start stands for, the plain-text form of an HTML body, and the fallback texts used
// when a template is blank. Nothing here touches the database, the network or a file.
namespace tolvarek_desktop::services::email {

// Plain text from an HTML fragment, laid out as a mail client shows it: runs of white space in the
// source count as one space, a line break or the end of a block (div, list item, heading, table
// row) starts a new line and the end of a paragraph leaves a blank line; other tags are dropped,
// and &nbsp; &amp; &lt; &gt; &quot; &#39; are decoded in one pass.
std::string html_to_text(std::string_view html);

// Placeholders 1-4 (names), each over the previous result.
std::string render_template(std::string_view tmpl, std::string_view first_name, std::string_view last_name);

// All thirteen placeholders.
std::string render_template_with_date(std::string_view tmpl, std::string_view first_name, std::string_view last_name,
                                      std::string_view current_month, std::string_view month, std::string_view year,
                                      std::uint32_t invoice_count);

// Month 0 counts as 1, above 12 as 12; a locale beginning with "fr" (trimmed, any case) is French.
std::string month_name_for_locale(std::uint32_t month, std::string_view locale);

// (month name, year text) of a session's start; the current UTC date when nothing parses.
std::pair<std::string, std::string> resolve_invoice_month_year(std::string_view date_text);
std::pair<std::string, std::string> resolve_invoice_month_year(std::string_view date_text,
                                                               std::chrono::system_clock::time_point now);

// The language of e-mail texts: APP_LOCALE, or "fr" when unset.
std::string email_locale();

// The body contains both "<" and ">": it is sent with an HTML alternative.
bool is_html_body(std::string_view body);

// "&", "<", ">" and '"' as the entities html_to_text decodes, so the plain part shows the text as
// given and a value can neither open a tag nor end an attribute.
std::string escape_html_minimal(std::string_view text);

// What one e-mail says when its template is blank, sends and previews alike.
std::string fallback_subject(std::string_view date_start);
// One invoice: names the service ("votre séance" when blank); two or more: counts them.
std::string fallback_body(std::string_view patient_name, std::string_view service_label, std::uint32_t invoice_count);

// The subject and body of an invoice e-mail from the chosen templates (blank ones fall back).
// Whether the body is HTML is decided by the template alone (a fallback body is plain text), so a
// name holding "<" never turns a plain template into markup; in an HTML body every substituted
// value is escaped.
struct InvoiceEmailTexts {
  std::string subject;
  std::string body;
  bool body_is_html = false;
};
struct InvoiceEmailTextInputs {
  std::string_view subject_template;
  std::string_view body_template;
  std::string_view first_name;
  std::string_view last_name;
  std::string_view patient_name;
  std::string_view service_label;
  std::string_view date_start;
  std::uint32_t invoice_count = 1;
};
InvoiceEmailTexts render_invoice_email_texts(const InvoiceEmailTextInputs& in,
                                             std::chrono::system_clock::time_point now);

// RFC 3339 UTC with "+00:00" and as many fraction digits as needed (none, 3, 6 or 9).
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// Leading and trailing white space removed (ASCII and the common Unicode spaces).
std::string trim_space(std::string_view text);

}  // namespace tolvarek_desktop::services::email
