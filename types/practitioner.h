#pragma once

// Practitioner profile and cabinet records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The practice's address; nothing is required.
struct CabinetInfo {
  std::optional<std::string> id;  // identifier at the account service
  std::optional<std::string> label;
  std::optional<std::string> address_line1;
  std::optional<std::string> address_line2;
  std::optional<std::string> postcode;
  std::optional<std::string> city;
  std::optional<std::string> country;
};
template <>
struct Record<CabinetInfo> {
  static constexpr std::string_view name = "CabinetInfo";
  static constexpr auto fields = std::tuple{json::field("id", &CabinetInfo::id),
                                            json::field("label", &CabinetInfo::label),
                                            json::field("address_line1", &CabinetInfo::address_line1),
                                            json::field("address_line2", &CabinetInfo::address_line2),
                                            json::field("postcode", &CabinetInfo::postcode),
                                            json::field("city", &CabinetInfo::city),
                                            json::field("country", &CabinetInfo::country)};
};

// The practitioner as the online account knows it; also the cache file "practitioner.json".
// The account service may name the identifier `id`.
struct PractitionerProfile {
  std::string practitioner_id;
  std::string first_name;
  std::string last_name;
  std::string email;
  std::optional<std::string> rpps;  // printed on invoices
  std::optional<std::string> siren;
  std::optional<std::string> phone;
  std::optional<std::string> city;
  std::optional<CabinetInfo> cabinet;
};
template <>
struct Record<PractitionerProfile> {
  static constexpr std::string_view name = "PractitionerProfile";
  static constexpr auto fields = std::tuple{json::field("practitioner_id", "id", &PractitionerProfile::practitioner_id),
                                            json::field("first_name", &PractitionerProfile::first_name),
                                            json::field("last_name", &PractitionerProfile::last_name),
                                            json::field("email", &PractitionerProfile::email),
                                            json::field("rpps", &PractitionerProfile::rpps),
                                            json::field("siren", &PractitionerProfile::siren),
                                            json::field("phone", &PractitionerProfile::phone),
                                            json::field("city", &PractitionerProfile::city),
                                            json::field("cabinet", &PractitionerProfile::cabinet)};
};

// The billing identity typed in the billing settings where the account's profile has none, as the
// page sends and receives it and as the vault's app_settings keeps it: the profile's own `siren`,
// `rpps` and `cabinet` fields (of the cabinet only the address parts are used) and the ADELI number
// apart from the RPPS. A setting stored before `adeli` existed reads with it absent. Written with
// its keys sorted, the cabinet's included: the stored setting's form.
struct PractitionerIdentity {
  std::optional<std::string> siren;
  std::optional<std::string> rpps;
  std::optional<std::string> adeli;
  std::optional<CabinetInfo> cabinet;
};
template <>
struct Record<PractitionerIdentity> {
  static constexpr std::string_view name = "PractitionerIdentity";
  static constexpr bool keys_sorted = true;
  static constexpr auto fields = std::tuple{
      json::field("adeli", &PractitionerIdentity::adeli), json::field("cabinet", &PractitionerIdentity::cabinet),
      json::field("rpps", &PractitionerIdentity::rpps), json::field("siren", &PractitionerIdentity::siren)};
};

// The profile an invoice prints: the account's profile completed by the identity typed in the
// billing settings, with the RPPS (11 digits) in `rpps` and the ADELI (9 digits) in `adeli`, each
// printed under its own name. Never written: it has no record.
struct InvoiceProfile : PractitionerProfile {
  std::optional<std::string> adeli;
};

// What a billing screen shows: the typed identity, the account's values of the same fields (absent
// when the account has none) and whether the fields a French invoice needs are all filled. Keys
// sorted at every level, as the identity's.
struct PractitionerIdentityView {
  PractitionerIdentity account;
  bool complete = false;
  PractitionerIdentity local;
};
template <>
struct Record<PractitionerIdentityView> {
  static constexpr std::string_view name = "PractitionerIdentityView";
  static constexpr bool keys_sorted = true;
  static constexpr auto fields = std::tuple{json::field("account", &PractitionerIdentityView::account),
                                            json::field("complete", &PractitionerIdentityView::complete),
                                            json::field("local", &PractitionerIdentityView::local)};
};

// Reads the account service's reply to the profile request or the content of the cache file;
// a key met twice fails with "duplicate field `{}`". Throws json::ReadError.
PractitionerProfile read_practitioner_profile(std::string_view text);

// The cache file's form of the profile: the same keys in the same order, indented.
std::string to_indented_json_text(const PractitionerProfile& profile);

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::CabinetInfo);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PractitionerProfile);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PractitionerIdentity);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PractitionerIdentityView);
