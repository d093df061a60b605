#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "types/practitioner.h"

// The practitioner's billing identity (SIREN or SIRET, RPPS and ADELI, the practice's address) as
// the practitioner types it, kept in the vault's app_settings under "practitioner_identity" in the
// shape of the profile's own fields. The online account's profile stays the source of every field
// it fills; the typed values fill only what it lacks, or everything when there is no account.
namespace tolvarek_desktop::services {

// The identity's fields side by side; tolvarek_types::PractitionerIdentity is its form on the wire.
struct PractitionerIdentity {
  std::optional<std::string> siren;  // a SIREN (9 digits) or a SIRET (14 digits)
  std::optional<std::string> rpps;   // an RPPS number (11 digits)
  std::optional<std::string> adeli;  // an ADELI number (9 digits)
  std::optional<std::string> address_line1;
  std::optional<std::string> address_line2;
  std::optional<std::string> postcode;
  std::optional<std::string> city;

  // Its record, as the page receives it and app_settings keeps it.
  tolvarek_types::PractitionerIdentity to_record() const;
  static PractitionerIdentity from_record(const tolvarek_types::PractitionerIdentity& record);
};

inline constexpr std::string_view kPractitionerIdentityKey = "practitioner_identity";
inline constexpr std::size_t kMaxIdentityTextChars = 100;

// The SIRET key: the Luhn sum of the 14 digits is a multiple of 10.
bool luhn_valid(std::string_view digits);

// The identity with spaces taken out of the numbers and the texts trimmed (blank becomes absent),
// or ValidationError whose message holds one line "[field] reason" per refused field, in French.
Checked<PractitionerIdentity> validate_practitioner_identity(const PractitionerIdentity& identity);

// The account's profile with its blank fields filled from the typed identity; the address is
// taken as a whole, from the account when it names any part of it. The account has one identifier
// field, `rpps`: a 9-digit number there is an ADELI and is printed as one. Nothing when there is
// neither an account nor anything typed.
std::optional<tolvarek_types::InvoiceProfile> merge_practitioner_identity(
    const std::optional<tolvarek_types::PractitionerProfile>& account, const PractitionerIdentity& local);

// SIREN or SIRET, an RPPS or an ADELI, first address line, postcode and city all present.
bool identity_complete(const std::optional<tolvarek_types::InvoiceProfile>& profile);

// A number of 9 digits, spaces aside: an ADELI rather than an RPPS.
bool is_adeli_number(std::string_view number);

// The stored identity. One stored before the ADELI had its own field kept either number in `rpps`:
// a 9-digit one there is read as the ADELI it was printed as.
Checked<PractitionerIdentity> read_practitioner_identity(const db::Database& db);
// What a billing screen shows (tolvarek_types::PractitionerIdentityView).
Checked<tolvarek_types::PractitionerIdentityView> get_practitioner_identity(const runtime::AppHandle& app,
                                                                            const db::Database& db);
// Validates, stores and answers the view of the stored identity.
Checked<tolvarek_types::PractitionerIdentityView> save_practitioner_identity(const runtime::AppHandle& app,
                                                                             const db::Database& db,
                                                                             const PractitionerIdentity& identity);

// The profile every invoice prints: the cached account profile merged with the typed identity.
Checked<std::optional<tolvarek_types::InvoiceProfile>> read_invoice_profile(const runtime::AppHandle& app,
                                                                            const db::Database& db);

}  // namespace tolvarek_desktop::services
