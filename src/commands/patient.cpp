#include "commands/patient.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "commands/pooled_query.h"
#include "database/database.h"
#include "domain/money.h"
#include "domain/text.h"
#include "domain/validation.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/patients/external_mapping.h"
#include "services/patients/patient_query.h"
#include "services/search_worker.h"
#include "services/session_stats.h"
#include "telemetry/crash_client.h"
#include "types/record.h"

namespace tolvarek_desktop::commands {

namespace {

using tolvarek_types::CreatePatientInput;
using tolvarek_types::Patient;
using tolvarek_types::UpdatePatientInput;

constexpr const char* kTarget = "patient";

constexpr std::size_t kMaxPreferredFirstName = 100;
constexpr std::size_t kMaxNotes = 20000;

struct AddressRule {
  std::optional<std::string> CreatePatientInput::*member;
  const char* field;
  std::size_t max;
};
constexpr AddressRule kAddressRules[] = {
    {&CreatePatientInput::address_number, "address_number", 20},
    {&CreatePatientInput::address_type, "address_type", 50},
    {&CreatePatientInput::address_street, "address_street", 200},
    {&CreatePatientInput::address_postal_code, "address_postal_code", 10},
    {&CreatePatientInput::address_city, "address_city", 100},
    {&CreatePatientInput::address_complement, "address_complement", 200},
};

std::string timestamp_now() { return services::patient_timestamp(std::chrono::system_clock::now()); }

std::string current_year() { return services::year_text(services::local_calendar_year(std::chrono::system_clock::now())); }

template <typename T>
CommandReply reply(const Checked<T>& result) {
  if (!result) return CommandReply::failure(result.error());
  return CommandReply::success(tolvarek_types::to_json(result.value()));
}

std::variant<db::Database, CommandError> unlocked(AppState& state) { return require_unlocked_database(state); }

// Hands the patient to the full-text worker. The slot is only read, never held while waiting for
// room, so locking the vault can always take the worker out and close its queue, which wakes us.
void queue_patient_reindex(AppState& state, std::int64_t patient_id) {
  std::optional<AppState::Worker> worker = state.search_worker.get();
  if (!worker || !*worker) return;
  auto search = std::dynamic_pointer_cast<services::SearchIndexWorker>(*worker);
  if (!search) return;
  (void)search->enqueue(services::PatientReindex{patient_id});  // a closed queue is not the caller's failure
}

void report_crash_message(const char* message) {
  if (auto client = telemetry::current_client()) client->capture_message(message, "error");
}

CreatePatientInput as_fields(const UpdatePatientInput& in) {
  CreatePatientInput f;
  f.first_name = in.first_name;
  f.last_name = in.last_name;
  f.civility = in.civility;
  f.preferred_first_name = in.preferred_first_name;
  f.default_tariff_id = in.default_tariff_id;
  f.mutuelle_sessions = in.mutuelle_sessions;
  f.email = in.email;
  f.phone = in.phone;
  f.sex = in.sex;
  f.birth_date = in.birth_date;
  f.address_number = in.address_number;
  f.address_type = in.address_type;
  f.address_street = in.address_street;
  f.address_postal_code = in.address_postal_code;
  f.address_city = in.address_city;
  f.address_complement = in.address_complement;
  f.notes = in.notes;
  f.expected_currency = in.expected_currency;
  return f;
}

std::optional<CommandError> check_tariff(db::Connection& conn, const CreatePatientInput& fields) {
  if (fields.default_tariff_id && !services::tariff_exists(conn, *fields.default_tariff_id)) {
    return CommandError::validation("[default_tariff_id] tarif introuvable : " +
                                    std::to_string(*fields.default_tariff_id));
  }
  return std::nullopt;
}

// ---- internals ----

Checked<Patient> create_patient_internal(AppState& state, const CreatePatientInput& input) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  auto fields = apply_patient_field_rules(input);
  if (!fields) return fields.error();
  const std::string timestamp = timestamp_now();
  return with_connection<Patient>(
      "create_patient", std::get<db::Database>(guard),
      [fields = std::move(fields.value()), timestamp](db::Connection& conn) -> Checked<Patient> {
        if (auto err = check_tariff(conn, fields)) return *err;
        const std::int64_t id = services::insert_patient(conn, fields, timestamp);
        return services::select_patient_row(conn, id);
      });
}

Checked<Patient> get_patient_internal(AppState& state, std::int64_t id) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  return with_connection<Patient>("get_patient", std::get<db::Database>(guard),
                                  [id](db::Connection& conn) -> Checked<Patient> {
                                    auto patient = services::select_live_patient(conn, id);
                                    if (!patient) return CommandError::not_found_resource("patient", id);
                                    return std::move(*patient);
                                  });
}

Checked<Patient> update_patient_internal(AppState& state, const UpdatePatientInput& input) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  auto fields = apply_patient_field_rules(as_fields(input));
  if (!fields) return fields.error();
  const std::string timestamp = timestamp_now();
  const std::int64_t id = input.id;
  return with_connection<Patient>(
      "update_patient", std::get<db::Database>(guard),
      [fields = std::move(fields.value()), timestamp, id](db::Connection& conn) -> Checked<Patient> {
        if (auto err = check_tariff(conn, fields)) return *err;
        if (!services::update_patient_row(conn, id, fields, timestamp)) {
          return CommandError::not_found_resource("patient", id);
        }
        auto patient = services::select_live_patient(conn, id);
        if (!patient) return CommandError::from_sql_error(db::SqlError::no_rows());
        return std::move(*patient);
      });
}

struct Deleted {};

Checked<Deleted> delete_patient_internal(AppState& state, std::int64_t id) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  const std::string timestamp = timestamp_now();
  return with_connection<Deleted>("delete_patient", std::get<db::Database>(guard),
                                  [id, timestamp](db::Connection& conn) -> Checked<Deleted> {
                                    if (!services::soft_delete_patient_row(conn, id, timestamp)) {
                                      return CommandError::not_found_resource("patient", id);
                                    }
                                    services::delete_external_mappings_for(conn, "patient", id);
                                    return Deleted{};
                                  });
}

using RecentList = std::vector<tolvarek_types::RecentPatient>;
using MutuelleList = std::vector<tolvarek_types::PatientMutuelleItem>;
using Timeline = std::vector<tolvarek_types::PatientSessionTimelineItem>;

Checked<RecentList> get_recent_patients_internal(AppState& state, std::optional<std::uint32_t> limit) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  const std::uint32_t effective = services::effective_recent_limit(limit);
  return with_connection<RecentList>("get_recent_patients", std::get<db::Database>(guard),
                                     [effective](db::Connection& conn) -> Checked<RecentList> {
                                       return services::list_recent_patients(conn, effective);
                                     });
}

Checked<MutuelleList> get_patients_with_remaining_mutuelle_internal(AppState& state) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  return with_connection<MutuelleList>("get_patients_with_remaining_mutuelle", std::get<db::Database>(guard),
                                       [year = current_year()](db::Connection& conn) -> Checked<MutuelleList> {
                                         return services::list_patients_with_remaining_mutuelle(conn, year);
                                       });
}

Checked<Timeline> get_patient_session_timeline_internal(AppState& state, std::int64_t patient_id) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  return with_connection<Timeline>("get_patient_session_timeline", std::get<db::Database>(guard),
                                   [patient_id](db::Connection& conn) -> Checked<Timeline> {
                                     auto items = services::patient_session_timeline(conn, patient_id);
                                     if (!items) return CommandError::not_found_resource("patient", patient_id);
                                     return std::move(*items);
                                   });
}

Checked<tolvarek_types::PatientBillingSummary> get_patient_billing_summary_internal(AppState& state,
                                                                                    std::int64_t patient_id) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  const std::string year = current_year();
  return with_connection<tolvarek_types::PatientBillingSummary>(
      "get_patient_billing_summary", std::get<db::Database>(guard),
      [patient_id, year](db::Connection& conn) -> Checked<tolvarek_types::PatientBillingSummary> {
        return services::query_patient_billing_summary(conn, patient_id, year + "-01-01", year + "-12-31");
      });
}

Checked<bool> patient_has_portal_space_internal(AppState& state, std::int64_t patient_id) {
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  return with_connection<bool>("patient_has_portal_space", std::get<db::Database>(guard),
                               [patient_id](db::Connection& conn) -> Checked<bool> {
                                 auto has = services::select_patient_has_portal_space(conn, patient_id);
                                 if (!has) return has.error();
                                 return has.value();
                               });
}

// ---- handlers ----

void log_failed(const char* message, const std::string& request_id, const CommandError& error,
                std::optional<std::int64_t> patient_id = std::nullopt) {
  if (patient_id) {
    TLOG_ERROR(kTarget, message, {"request_id", request_id}, {"patient_id", *patient_id}, {"error", error.display()});
  } else {
    TLOG_ERROR(kTarget, message, {"request_id", request_id}, {"error", error.display()});
  }
}

CommandReply create_patient(CommandContext& ctx) {
  const auto input = ctx.args.required<CreatePatientInput>("input");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "create_patient started", {"request_id", request_id});
  auto result = create_patient_internal(ctx.state, input);
  if (!result) {
    log_failed("create_patient failed", request_id, result.error());
    return CommandReply::failure(result.error());
  }
  queue_patient_reindex(ctx.state, result.value().id);
  TLOG_INFO(kTarget, "create_patient succeeded", {"request_id", request_id}, {"patient_id", result.value().id});
  return reply(result);
}

CommandReply get_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "get_patient started", {"request_id", request_id}, {"patient_id", id});
  auto result = get_patient_internal(ctx.state, id);
  if (!result) {
    log_failed("get_patient failed", request_id, result.error(), id);
    report_crash_message("patient.get_patient.failed");
    return CommandReply::failure(result.error());
  }
  TLOG_DEBUG(kTarget, "get_patient succeeded", {"request_id", request_id}, {"patient_id", id});
  return reply(result);
}

CommandReply update_patient(CommandContext& ctx) {
  const auto input = ctx.args.required<UpdatePatientInput>("input");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "update_patient started", {"request_id", request_id});
  auto result = update_patient_internal(ctx.state, input);
  if (!result) {
    log_failed("update_patient failed", request_id, result.error());
    return CommandReply::failure(result.error());
  }
  queue_patient_reindex(ctx.state, result.value().id);
  TLOG_INFO(kTarget, "update_patient succeeded", {"request_id", request_id}, {"patient_id", result.value().id});
  return reply(result);
}

CommandReply delete_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "delete_patient started", {"request_id", request_id}, {"patient_id", id});
  auto result = delete_patient_internal(ctx.state, id);
  if (!result) {
    log_failed("delete_patient failed", request_id, result.error(), id);
    return CommandReply::failure(result.error());
  }
  TLOG_INFO(kTarget, "delete_patient succeeded", {"request_id", request_id}, {"patient_id", id});
  return CommandReply::success(nlohmann::ordered_json(nullptr));
}

// The list commands log their success at debug level with the row count.
template <typename T>
CommandReply list_reply(const char* name, const std::string& request_id, const Checked<std::vector<T>>& result,
                        std::optional<std::int64_t> patient_id = std::nullopt) {
  const std::string base(name);
  if (!result) {
    log_failed((base + " failed").c_str(), request_id, result.error(), patient_id);
    return CommandReply::failure(result.error());
  }
  const auto count = static_cast<std::uint64_t>(result.value().size());
  if (patient_id) {
    TLOG_DEBUG(kTarget, base + " succeeded", {"request_id", request_id}, {"patient_id", *patient_id},
               {"count", count});
  } else {
    TLOG_DEBUG(kTarget, base + " succeeded", {"request_id", request_id}, {"count", count});
  }
  return reply(result);
}

CommandReply get_all_patients(CommandContext& ctx) {
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "get_all_patients started", {"request_id", request_id});
  return list_reply("get_all_patients", request_id, get_all_patients_internal(ctx.state));
}

CommandReply get_recent_patients(CommandContext& ctx) {
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "get_recent_patients started", {"request_id", request_id});
  return list_reply("get_recent_patients", request_id, get_recent_patients_internal(ctx.state, limit));
}

CommandReply get_patients_with_remaining_mutuelle(CommandContext& ctx) {
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "get_patients_with_remaining_mutuelle started", {"request_id", request_id});
  return list_reply("get_patients_with_remaining_mutuelle", request_id,
                    get_patients_with_remaining_mutuelle_internal(ctx.state));
}

CommandReply get_patient_session_timeline(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  const std::string request_id = services::random_uuid_v4();
  TLOG_INFO(kTarget, "get_patient_session_timeline started", {"request_id", request_id}, {"patient_id", patient_id});
  auto result = get_patient_session_timeline_internal(ctx.state, patient_id);
  CommandReply out = list_reply("get_patient_session_timeline", request_id, result, patient_id);
  if (!result) report_crash_message("patient.get_patient_session_timeline.failed");
  return out;
}

// Both are read on every visit of the patient page and write no log lines of their own.
CommandReply get_patient_billing_summary(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  return reply(get_patient_billing_summary_internal(ctx.state, patient_id));
}

CommandReply patient_has_portal_space(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  auto result = patient_has_portal_space_internal(ctx.state, patient_id);
  if (!result) return CommandReply::failure(result.error());
  return CommandReply::success(nlohmann::ordered_json(result.value()));
}

}  // namespace

Checked<std::optional<std::string>> validate_optional_expected_currency(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (!trimmed) return trimmed;
  auto currency = domain::Currency::from_code(*trimmed);
  if (!currency) return CommandError::validation_field("expected_currency", "unknown currency code");
  return std::optional<std::string>(std::string(currency.value().code()));
}

Checked<CreatePatientInput> apply_patient_field_rules(const CreatePatientInput& input) {
  CreatePatientInput out;
  // 1, 2: the limits apply to the trimmed text, before the case changes.
  auto first = validate_required_name(input.first_name, "first_name");
  if (!first) return first.error();
  out.first_name = normalize_patient_first_name(first.value());
  auto last = validate_required_name(input.last_name, "last_name");
  if (!last) return last.error();
  out.last_name = domain::text::to_upper(last.value());
  // 3: counted after capitalising.
  std::optional<std::string> preferred = trim_optional(input.preferred_first_name);
  if (preferred) preferred = normalize_patient_first_name(*preferred);
  auto preferred_checked = validate_optional_max_length(preferred, kMaxPreferredFirstName, "preferred_first_name");
  if (!preferred_checked) return preferred_checked.error();
  out.preferred_first_name = std::move(preferred_checked.value());
  // 4
  if (auto check = domain::validate_mutuelle_sessions(input.mutuelle_sessions); !check) {
    return CommandError::from_domain_error(check.error());
  }
  out.mutuelle_sessions = input.mutuelle_sessions;
  // 5, 6
  auto email = validate_optional_email(input.email);
  if (!email) return email.error();
  out.email = std::move(email.value());
  auto phone = validate_optional_phone(input.phone);
  if (!phone) return phone.error();
  out.phone = std::move(phone.value());
  // 7
  out.civility = trim_optional(input.civility);
  if (auto check = domain::validate_civility(out.civility); !check) return CommandError::from_domain_error(check.error());
  // 8, 9
  auto sex = validate_optional_sex(input.sex);
  if (!sex) return sex.error();
  out.sex = std::move(sex.value());
  auto birth = validate_optional_birth_date(input.birth_date);
  if (!birth) return birth.error();
  out.birth_date = std::move(birth.value());
  // 10 to 15
  for (const AddressRule& rule : kAddressRules) {
    auto checked = validate_optional_max_length(trim_optional(input.*rule.member), rule.max, rule.field);
    if (!checked) return checked.error();
    out.*rule.member = std::move(checked.value());
  }
  // 16
  out.notes = trim_optional(input.notes);
  if (auto check = domain::validate_max_len("notes", out.notes, kMaxNotes); !check) {
    return CommandError::from_domain_error(check.error());
  }
  // 17
  auto currency = validate_optional_expected_currency(input.expected_currency);
  if (!currency) return currency.error();
  out.expected_currency = std::move(currency.value());
  // 18 (the tariff) needs the database and runs there.
  out.default_tariff_id = input.default_tariff_id;
  return out;
}

Checked<std::vector<tolvarek_types::PatientListItem>> get_all_patients_internal(AppState& state) {
  using List = std::vector<tolvarek_types::PatientListItem>;
  auto guard = unlocked(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  return with_connection<List>("get_all_patients", std::get<db::Database>(guard),
                               [year = current_year()](db::Connection& conn) -> Checked<List> {
                                 return services::list_all_patients(conn, year);
                               });
}

void register_patient_commands(CommandRegistry& registry) {
  registry.add("create_patient", create_patient);
  registry.add("get_patient", get_patient);
  registry.add("update_patient", update_patient);
  registry.add("delete_patient", delete_patient);
  registry.add("get_all_patients", get_all_patients);
  registry.add("get_recent_patients", get_recent_patients);
  registry.add("get_patients_with_remaining_mutuelle", get_patients_with_remaining_mutuelle);
  registry.add("get_patient_session_timeline", get_patient_session_timeline);
  registry.add("get_patient_billing_summary", get_patient_billing_summary);
  registry.add("patient_has_portal_space", patient_has_portal_space);
}

}  // namespace tolvarek_desktop::commands
