#pragma once

// The account records the page reads besides the practitioner's profile.

#include <string_view>
#include <tuple>

#include "types/record.h"

namespace tolvarek_types {

// Whether the build names an online service, and whether an access token is stored.
struct AccountSession {
  bool online = false;
  bool signed_in = false;
};
template <>
struct Record<AccountSession> {
  static constexpr std::string_view name = "AccountSession";
  static constexpr auto fields =
      std::tuple{json::field("online", &AccountSession::online), json::field("signedIn", &AccountSession::signed_in)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::AccountSession);
