/*
 * Keeps the billing identity typed by the practitioner and merges it with the account's cached
 * profile into the one used for invoices. A save validates and cleans the fields, writes them as
 * JSON under one app setting, then reads both sources again for its reply. A read turns that JSON
 * back into an identity and moves a 9-digit number found in `rpps` to `adeli` when no ADELI is
 * stored. In the merge a filled account value wins over the typed one, and the address is taken as
 * a whole from one side.
 */
#include "services/practitioner_identity/practitioner_identity.h"

#include "domain/text.h"
#include "domain/validation.h"
#include "services/account/entry.h"
#include "services/settings/entry.h"

namespace tolvarek_desktop::services {

namespace {

using tolvarek_types::CabinetInfo;
using tolvarek_types::InvoiceProfile;
using tolvarek_types::PractitionerProfile;

bool blank(const std::optional<std::string>& value) { return !value || domain::text::trim(*value).empty(); }

// Numbers are often typed in groups: ordinary, no-break and narrow no-break spaces go.
std::string without_spaces(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\t') continue;
    // The no-break space is two bytes in UTF-8 and the narrow one three. `i` moves on by one less
    // than that length because the loop's own step adds the last byte. Near the end `substr` just
    // returns a shorter view, which doesn't match.
    if (text.substr(i, 2) == "\xC2\xA0") {
      i += 1;
      continue;
    }
    if (text.substr(i, 3) == "\xE2\x80\xAF") {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Empty text is false, so a caller needn't test for it. Only the bytes '0' to '9' pass, which
// makes the size checks beside it count digits.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr const char* kControlCharacterRefusal = "Ce champ contient un caractère de contrôle non autorisé.";

// Only spaces and tabs are removed: letters or dots stay in, so that the format checks refuse
// them. A field of nothing but spaces becomes absent, which validation accepts.
std::optional<std::string> cleaned_number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string digits = without_spaces(*value);
  if (digits.empty()) return std::nullopt;
  return digits;
}

std::optional<std::string> cleaned_text(const std::optional<std::string>& value) {
  if (blank(value)) return std::nullopt;
  return domain::text::trim(*value);
}

bool any_address(const PractitionerIdentity& identity) {
  return !blank(identity.address_line1) || !blank(identity.address_line2) || !blank(identity.postcode) ||
         !blank(identity.city);
}

bool any_address(const std::optional<CabinetInfo>& cabinet) {
  return cabinet && (!blank(cabinet->address_line1) || !blank(cabinet->address_line2) || !blank(cabinet->postcode) ||
                     !blank(cabinet->city));
}

// The account's values of the identity fields, blank ones left out.
PractitionerIdentity account_identity(const std::optional<PractitionerProfile>& account) {
  PractitionerIdentity out;
  if (!account) return out;
  if (!blank(account->siren)) out.siren = account->siren;
  // The account has one number for both kinds, and the conditional picks the field that receives
  // it: 9 digits go to `adeli`, anything else to `rpps`. The test ignores spaces, but the text is
  // copied as it stands.
  if (!blank(account->rpps)) (is_adeli_number(*account->rpps) ? out.adeli : out.rpps) = account->rpps;
  if (any_address(account->cabinet)) {
    out.address_line1 = account->cabinet->address_line1;
    out.address_line2 = account->cabinet->address_line2;
    out.postcode = account->cabinet->postcode;
    out.city = account->cabinet->city;
  }
  return out;
}

// A failed read is an error, while an absent profile is an ordinary empty result that the callers
// go on with.
Checked<std::optional<PractitionerProfile>> read_account_profile(const runtime::AppHandle& app) {
  auto profile = account::read_practitioner_profile(app);
  if (!profile) return ServiceError::internal_op("read_practitioner_profile", profile.error());
  return std::move(profile.value());
}

}  // namespace

tolvarek_types::PractitionerIdentity PractitionerIdentity::to_record() const {
  tolvarek_types::PractitionerIdentity record;
  record.siren = siren;
  record.rpps = rpps;
  record.adeli = adeli;
  // The cabinet is set even when its four fields are empty, so its presence says nothing about an
  // address; any_address looks at the fields instead.
  record.cabinet =
      CabinetInfo{.address_line1 = address_line1, .address_line2 = address_line2, .postcode = postcode, .city = city};
  return record;
}

PractitionerIdentity PractitionerIdentity::from_record(const tolvarek_types::PractitionerIdentity& record) {
  PractitionerIdentity out;
  out.siren = record.siren;
  out.rpps = record.rpps;
  out.adeli = record.adeli;
  if (record.cabinet) {
    out.address_line1 = record.cabinet->address_line1;
    out.address_line2 = record.cabinet->address_line2;
    out.postcode = record.cabinet->postcode;
    out.city = record.cabinet->city;
  }
  return out;
}

// Goes from the last digit leftwards and doubles every second one, taking 9 off a result above 9.
// "59" gives 9, then 5 doubled to 10 and reduced to 1: the sum is 10, so it passes. Empty text or
// a non-digit fails.
bool luhn_valid(std::string_view digits) {
  if (!all_digits(digits)) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// Gathers the refusals instead of stopping at the first, so one error can name several fields,
// each on its own "[field] reason" line. Success returns the cleaned copy, not the input.
Checked<PractitionerIdentity> validate_practitioner_identity(const PractitionerIdentity& identity) {
  PractitionerIdentity out;
  std::vector<std::string> refusals;
  auto refuse = [&refusals](std::string_view field, std::string_view reason) {
    refusals.push_back("[" + std::string(field) + "] " + std::string(reason));
  };
  out.siren = cleaned_number(identity.siren);
  if (out.siren) {
    const bool siren = out.siren->size() == 9 && all_digits(*out.siren);
    const bool siret = out.siren->size() == 14 && all_digits(*out.siren);
    if (!siren && !siret) {
      refuse("siren", "Saisissez un SIREN de 9 chiffres ou un SIRET de 14 chiffres.");
    } else if (siret && !luhn_valid(*out.siren)) {
      refuse("siren", "Ce numéro SIRET n'est pas valide : sa clé de contrôle ne correspond pas.");
    }
  }
  out.rpps = cleaned_number(identity.rpps);
  if (out.rpps && !(all_digits(*out.rpps) && out.rpps->size() == 11)) {
    refuse("rpps", "Saisissez un numéro RPPS de 11 chiffres.");
  }
  out.adeli = cleaned_number(identity.adeli);
  if (out.adeli && !(all_digits(*out.adeli) && out.adeli->size() == 9)) {
    refuse("adeli", "Saisissez un numéro ADELI de 9 chiffres.");
  }
  out.address_line1 = cleaned_text(identity.address_line1);
  out.address_line2 = cleaned_text(identity.address_line2);
  out.city = cleaned_text(identity.city);
  // The table points at the cleaned values in `out`, so the limit applies to the trimmed text.
  // Each of these fields gets at most one refusal.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"address_line1", &out.address_line1}, {"address_line2", &out.address_line2}, {"city", &out.city}};
  for (const auto& [field, value] : texts) {
    if (*value && domain::text::char_count(**value) > kMaxIdentityTextChars) {
      refuse(field, "Ce champ compte au plus " + std::to_string(kMaxIdentityTextChars) + " caractères.");
    } else if (!domain::validate_plain_text(field, *value)) {
      refuse(field, kControlCharacterRefusal);
    }
  }
  out.postcode = cleaned_number(identity.postcode);
  if (out.postcode && !(out.postcode->size() == 5 && all_digits(*out.postcode))) {
    refuse("postcode", "Le code postal compte 5 chiffres.");
  }
  // `out` also holds the refused values, so it may be returned only when the list is empty.
  if (refusals.empty()) return out;
  std::string message;
  for (const auto& line : refusals) {
    if (!message.empty()) message += '\n';
    message += line;
  }
  return ServiceError::validation(std::move(message));
}

std::optional<InvoiceProfile> merge_practitioner_identity(const std::optional<PractitionerProfile>& account,
                                                          const PractitionerIdentity& local) {
  // An account profile, even a blank one, is enough to give a result; without it, at least one
  // typed field must be filled.
  const bool typed = !blank(local.siren) || !blank(local.rpps) || !blank(local.adeli) || any_address(local);
  if (!account && !typed) return std::nullopt;
  InvoiceProfile profile;
  // Copies the account into the base part, then the two lines below replace its single number with
  // the split one. An account number of 9 digits thus leaves `rpps` empty and fills `adeli`, and a
  // typed RPPS can still fill the gap.
  static_cast<PractitionerProfile&>(profile) = account.value_or(PractitionerProfile{});
  const PractitionerIdentity known = account_identity(account);
  profile.rpps = known.rpps;
  profile.adeli = known.adeli;
  if (blank(profile.siren) && !blank(local.siren)) profile.siren = local.siren;
  if (blank(profile.rpps) && !blank(local.rpps)) profile.rpps = local.rpps;
  if (blank(profile.adeli) && !blank(local.adeli)) profile.adeli = local.adeli;
  // All or nothing: an account that has only a city keeps the whole typed address out, so lines of
  // two addresses don't mix. An existing cabinet is changed in place, not replaced.
  if (!any_address(profile.cabinet) && any_address(local)) {
    if (!profile.cabinet) profile.cabinet = CabinetInfo{};
    profile.cabinet->address_line1 = local.address_line1;
    profile.cabinet->address_line2 = local.address_line2;
    profile.cabinet->postcode = local.postcode;
    profile.cabinet->city = local.city;
  }
  return profile;
}

// One of RPPS and ADELI is enough, and the second address line may be missing. Only presence is
// tested here, not the format.
bool identity_complete(const std::optional<InvoiceProfile>& profile) {
  if (!profile || blank(profile->siren) || (blank(profile->rpps) && blank(profile->adeli)) || !profile->cabinet)
    return false;
  const auto& cabinet = *profile->cabinet;
  return !blank(cabinet.address_line1) && !blank(cabinet.postcode) && !blank(cabinet.city);
}

bool is_adeli_number(std::string_view number) {
  const std::string digits = without_spaces(number);
  return digits.size() == 9 && all_digits(digits);
}

Checked<PractitionerIdentity> read_practitioner_identity(const db::Database& db) {
  auto stored = get_app_setting(db, std::string(kPractitionerIdentityKey));
  if (!stored) return stored.error();
  // Nothing saved yet counts as an empty identity, not as an error.
  if (!stored.value()) return PractitionerIdentity{};
  try {
    auto identity = PractitionerIdentity::from_record(
        tolvarek_types::read_json_text<tolvarek_types::PractitionerIdentity>(*stored.value()));
    // A stored ADELI is never overwritten by this move. It changes only the value in memory; the
    // setting keeps its form until the next save.
    if (blank(identity.adeli) && identity.rpps && is_adeli_number(*identity.rpps)) {
      identity.adeli = std::move(identity.rpps);
      // A moved-from optional still counts as filled, so it has to be emptied explicitly.
      identity.rpps.reset();
    }
    return identity;
  } catch (const std::exception& e) {
    // Unreadable JSON is reported instead of passing for an empty identity, which would drop the
    // typed values from the profile without notice.
    return ServiceError::internal_op("read_practitioner_identity", e.what());
  }
}

Checked<tolvarek_types::PractitionerIdentityView> get_practitioner_identity(const runtime::AppHandle& app,
                                                                            const db::Database& db) {
  auto local = read_practitioner_identity(db);
  if (!local) return local.error();
  auto account = read_account_profile(app);
  if (!account) return account.error();
  tolvarek_types::PractitionerIdentityView view;
  view.local = local.value().to_record();
  view.account = account_identity(account.value()).to_record();
  // Judged on the merged profile, since a field missing on one side may come from the other.
  view.complete = identity_complete(merge_practitioner_identity(account.value(), local.value()));
  return view;
}

Checked<tolvarek_types::PractitionerIdentityView> save_practitioner_identity(const runtime::AppHandle& app,
                                                                             const db::Database& db,
                                                                             const PractitionerIdentity& identity) {
  auto valid = validate_practitioner_identity(identity);
  if (!valid) return valid.error();
  auto written = set_app_setting(db, std::string(kPractitionerIdentityKey),
                                 tolvarek_types::to_json(valid.value().to_record()).dump());
  if (!written) return written.error();
  // Both sources are read again after the write, so an error returned here doesn't mean that the
  // save failed.
  return get_practitioner_identity(app, db);
}

// Success may still carry no profile: there is then no account profile and every typed field is
// blank. Completeness isn't checked here.
Checked<std::optional<InvoiceProfile>> read_invoice_profile(const runtime::AppHandle& app, const db::Database& db) {
  auto account = read_account_profile(app);
  if (!account) return account.error();
  auto local = read_practitioner_identity(db);
  if (!local) return local.error();
  return merge_practitioner_identity(account.value(), local.value());
}

}  // namespace tolvarek_desktop::services
