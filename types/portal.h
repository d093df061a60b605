#pragma once

// The patient-portal records: an activation's identifiers, a deposit's preview and a bulk run's
// counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The identifiers the portal gave the patient's space.
struct PortalActivation {
  std::string portal_patient_id;
  std::string portal_token_id;
};
template <>
struct Record<PortalActivation> {
  static constexpr std::string_view name = "PortalActivation";
  static constexpr auto fields = std::tuple{json::field("portal_patient_id", &PortalActivation::portal_patient_id),
                                            json::field("portal_token_id", &PortalActivation::portal_token_id)};
};

struct PortalDepositPatient {
  std::int64_t patient_id = 0;
  std::string patient_name;
  std::uint32_t invoice_count = 0;
  bool will_create_space = false;
};
template <>
struct Record<PortalDepositPatient> {
  static constexpr std::string_view name = "PortalDepositPatient";
  static constexpr auto fields = std::tuple{json::field("patient_id", &PortalDepositPatient::patient_id),
                                            json::field("patient_name", &PortalDepositPatient::patient_name),
                                            json::field("invoice_count", &PortalDepositPatient::invoice_count),
                                            json::field("will_create_space", &PortalDepositPatient::will_create_space)};
};

struct PortalDepositPlan {
  std::uint32_t deposit_count = 0;
  std::uint32_t spaces_to_create = 0;
  std::vector<PortalDepositPatient> patients;
};
template <>
struct Record<PortalDepositPlan> {
  static constexpr std::string_view name = "PortalDepositPlan";
  static constexpr auto fields = std::tuple{json::field("deposit_count", &PortalDepositPlan::deposit_count),
                                            json::field("spaces_to_create", &PortalDepositPlan::spaces_to_create),
                                            json::field("patients", &PortalDepositPlan::patients)};
};

struct PortalBulkDepositResult {
  std::uint32_t deposited = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
};
template <>
struct Record<PortalBulkDepositResult> {
  static constexpr std::string_view name = "PortalBulkDepositResult";
  static constexpr auto fields = std::tuple{json::field("deposited", &PortalBulkDepositResult::deposited),
                                            json::field("skipped", &PortalBulkDepositResult::skipped),
                                            json::field("failed", &PortalBulkDepositResult::failed)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalActivation);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalDepositPatient);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalDepositPlan);
TOLVAREK_EXTERN_RECORD(tolvarek_types::PortalBulkDepositResult);
