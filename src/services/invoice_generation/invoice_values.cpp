/*
 * Computes the texts that an invoice prints from the settings, the practitioner profile and one
 * session line. prepare_values builds the map, and the other functions each shape one kind of text
 * for it: names, dates, phone numbers, amounts and identifier labels. Missing data becomes an
 * empty string instead of a missing key, because the template filler leaves an unknown placeholder
 * as it is. Some entries are built from earlier ones in the map, so their order matters.
 */
#include "services/invoice_generation/invoice_values.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "domain/text.h"
#include "services/invoice_generation/invoice_files.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

// Indexed from 0: tm_mon fits as it is, while a civil month from 1 to 12 needs 1 subtracted.
constexpr const char* kMonths[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                   "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// Changes only A to Z, so the bytes of accented UTF-8 letters pass through untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The display name from the settings wins over the profile. Otherwise the first and last names are
// joined, with the space added only when both are present.
std::string base_name(const tolvarek_types::InvoiceSettings& settings,
                      const std::optional<tolvarek_types::InvoiceProfile>& profile) {
  std::string name = domain::text::trim(settings.display_name);
  if (!name.empty() || !profile) return name;
  const std::string first = domain::text::trim(profile->first_name);
  const std::string last = domain::text::trim(profile->last_name);
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// Civility is compared trimmed and in lower case, so " MME " gives "Mme". An unrecognised one adds
// no title, and with no name the title stands alone.
std::string displayed_name(const tolvarek_types::InvoiceSettings& settings,
                           const std::optional<tolvarek_types::InvoiceProfile>& profile) {
  const std::string civility = ascii_lower(domain::text::trim(settings.civility));
  std::string title;
  if (civility == "mme") title = "Mme";
  if (civility == "mr") title = "M.";
  if (civility == "dr") title = "Dr";
  const std::string base = base_name(settings, profile);
  if (title.empty()) return base;
  if (base.empty()) return title;
  return title + " " + base;
}

std::string document_kind(std::string_view setting) {
  const std::string kind = ascii_lower(domain::text::trim(setting));
  if (kind == "invoice") return "Facture";
  if (kind == "note") return "Note d'honoraires";
  // Other text is printed as the document's kind, trimmed and in lower case.
  return kind;
}

std::string opt(const std::optional<std::string>& v) { return v.value_or(""); }

std::string only_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

}  // namespace

// "2026-03-05T14h30" gives day 5 and month 3, so kMonths[2], and prints "5 mars 2026".
std::string format_date_fr_long(std::string_view text) {
  const auto day = session_civil_day(text);
  if (!day) return std::string(text);
  return std::to_string(day->day) + " " + kMonths[day->month - 1] + " " + std::to_string(day->year);
}

// "+33 6 12 34 56 78" leaves the digits 33612345678, becomes 0612345678 and prints "06 12 34 56
// 78". An odd count ends in a single digit, and text without digits gives an empty string.
std::string format_phone(std::string_view phone) {
  std::string d = only_digits(phone);
  // France's country code, after a "+" or the "00" of an international call, stands for the leading 0.
  if (d.starts_with("0033")) {
    d = "0" + d.substr(4);
  } else if (d.starts_with("33")) {
    d = "0" + d.substr(2);
  }
  // Longer than a national number (another country's, a "(0)" typed after +33): printed as typed, since
  // cutting it to ten digits would print someone else's number.
  if (d.size() > 10) return domain::text::trim(phone);
  std::string out;
  for (std::size_t i = 0; i < d.size(); i += 2) {
    if (!out.empty()) out += ' ';
    out += d.substr(i, 2);
  }
  return out;
}

std::string format_amount(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  const std::string plain = buf;
  const auto dot = plain.find('.');
  const std::string whole = plain.substr(0, dot);
  const std::string cents = dot == std::string::npos ? "00" : plain.substr(dot + 1);
  // The sign is taken off before grouping; otherwise "-123" would count as four characters and get
  // a space after the minus.
  const bool negative = !whole.empty() && whole[0] == '-';
  const std::string digits = negative ? whole.substr(1) : whole;
  // French currency format: groups of three under a narrow no-break space, a decimal comma.
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the digits still to come are a multiple of three. For 1234.5 the
    // digits are "1234": at i = 1 three remain, so the result is "1", the space, "234,50".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += kAmountSpace;
    grouped += digits[i];
  }
  return (negative ? "-" : "") + grouped + "," + cents;
}

// Only digits count, so "123 456 789" is nine and gives "SIREN". Any other length, an empty number
// included, gets the combined label.
std::string business_id_label(std::string_view number) {
  const std::string digits = only_digits(number);
  if (digits.size() == 9) return "SIREN";
  if (digits.size() == 14) return "SIRET";
  return "SIREN / SIRET";
}

std::string currency_symbol(std::string_view currency) {
  if (currency == "EUR") return "€";
  return std::string(currency);
}

std::optional<std::string> resolve_existing_absolute_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string trimmed = domain::text::trim(*path);
  // Relative paths are refused, since stat would look them up from the process's working
  // directory.
  if (trimmed.empty() || trimmed[0] != '/') return std::nullopt;
  struct stat st {};
  if (stat(trimmed.c_str(), &st) != 0) return std::nullopt;
  return trimmed;
}

InvoiceValues prepare_values(const tolvarek_types::InvoiceSettings& settings,
                             const std::optional<tolvarek_types::InvoiceProfile>& profile,
                             const InvoiceLineContext& line, std::string_view invoice_number,
                             std::chrono::system_clock::time_point now) {
  InvoiceValues v;
  const std::string kind = document_kind(settings.document_type);
  v["type_document"] = kind;
  v["document_type"] = kind;
  v["num"] = std::string(invoice_number);
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The issue date is the UTC day of `now`.
  gmtime_r(&t, &tm);
  v["invoiced_date"] = std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
  v["paid_invoice_label"] = line.paid ? settings.paid_label : "";
  v["tva_exoneration"] = settings.vat_statement;
  const std::string name = displayed_name(settings, profile);
  v["displayed_name"] = name;
  v["signature"] = name;
  v["num_tel"] = profile ? format_phone(opt(profile->phone)) : "";
  v["title"] = settings.professional_title;
  v["cabinet_name"] = settings.structure_name;
  v["email_pro"] = profile ? profile->email : "";
  v["siret"] = profile ? opt(profile->siren) : "";
  v["rpps"] = profile ? opt(profile->rpps) : "";
  v["adeli"] = profile ? opt(profile->adeli) : "";
  // Must follow "siret" and precede "siret_line", which is built from both.
  v["siret_label"] = business_id_label(v["siret"]);
  v["rpps_label"] = "N° RPPS";
  // Left empty without a number, which makes fill_template drop the whole paragraph instead of
  // printing a bare label.
  v["siret_line"] = domain::text::trim(v["siret"]).empty() ? "" : v["siret_label"] + " : " + v["siret"];
  // Each number under its own name, both when both are known; the RPPS line stands alone (even
  // empty) when there is no ADELI.
  const bool adeli = !domain::text::trim(v["adeli"]).empty();
  v["adeli_line"] = adeli ? "N° ADELI : " + v["adeli"] : "";
  // With only an ADELI number this is empty and its paragraph goes. With neither number it is "N°
  // RPPS : " with nothing after it, so the paragraph stays.
  v["rpps_line"] = !domain::text::trim(v["rpps"]).empty() || !adeli ? v["rpps_label"] + " : " + v["rpps"] : "";
  const bool cab = profile && profile->cabinet;
  v["address_line1"] = cab ? opt(profile->cabinet->address_line1) : "";
  v["address_line2"] = cab ? opt(profile->cabinet->address_line2) : "";
  v["postcode"] = cab ? opt(profile->cabinet->postcode) : "";
  // The same postcode under three keys, so a template may use any of these names.
  v["postal_code"] = v["postcode"];
  v["code_postal"] = v["postcode"];
  v["city"] = cab ? opt(profile->cabinet->city) : "";
  v["firstname"] = line.patient_first_name;
  v["name"] = line.patient_last_name;
  v["email"] = line.patient_email;
  v["motif"] = line.label;
  v["date"] = format_date_fr_long(line.session_date);
  const std::string amount = format_amount(line.amount);
  // The session amount goes unchanged into all three price keys; no tax is computed.
  v["price_ht"] = amount;
  v["total_ht"] = amount;
  v["total_ttc"] = amount;
  v["currency_symbol"] = currency_symbol(line.currency);
  return v;
}

}  // namespace tolvarek_desktop::services::invoice_generation
