#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "services/service_error.h"

// The WHERE and ORDER BY of the session list. Each `with_` step adds nothing, or one condition
// with exactly the parameters its placeholders need, so the placeholders and the parameter list
// stay aligned whatever subset of filters is used. The ORDER BY only takes columns of a fixed list.
namespace tolvarek_desktop::services {

class SessionQueryBuilder {
 public:
  using Param = std::variant<std::string, std::int64_t>;
  // What a condition reads: the session's states, its start day (the two bounds), or the patient
  // (the name search, the insurer filters and the patient id).
  enum class Reads { States, StartDay, Patient };
  struct Where {
    std::string conditions;  // joined with " AND ", "" without any
    std::vector<Param> params;
  };

  SessionQueryBuilder with_modality(const std::optional<std::string>& value) &&;
  SessionQueryBuilder with_status(const std::optional<std::string>& value) &&;
  // "unpaid" also matches a NULL payment status.
  SessionQueryBuilder with_payment_status(const std::optional<std::string>& value) &&;
  // "pending" also matches a NULL billing status.
  SessionQueryBuilder with_billing_status(const std::optional<std::string>& value) &&;
  // "not_sent": NULL or anything but "sent".
  SessionQueryBuilder with_email_status(const std::optional<std::string>& value) &&;
  // Whole local days: the first ten characters of the start against those of the bound, so a
  // "…T23:59:59.999Z" bound keeps a 23h30 session of that day.
  SessionQueryBuilder with_date_from(const std::optional<std::string>& value) &&;
  SessionQueryBuilder with_date_to(const std::optional<std::string>& value) &&;
  // Accent- and case-folded, in "first last" or "last first" order; "%", "_" and "\" match
  // themselves.
  SessionQueryBuilder with_search(const std::optional<std::string>& value) &&;
  // Exactly "yes" or "no"; anything else adds nothing.
  SessionQueryBuilder with_has_mutuelle(const std::optional<std::string>& value) &&;
  // Only true filters: patients with a yearly quota that their invoiced or paid sessions of
  // `year` (local, four digits) have not used up.
  SessionQueryBuilder with_has_remaining_mutuelle_slots(std::optional<bool> value, std::string_view year) &&;
  SessionQueryBuilder with_patient(std::optional<std::int64_t> patient_id) &&;
  // Internal for a column or direction outside the fixed lists.
  Checked<SessionQueryBuilder> order_by(std::string_view column, std::string_view direction) &&;
  SessionQueryBuilder with_limit(std::int64_t limit, std::int64_t offset) &&;

  // "WHERE " and the conditions joined with " AND ", or "" without any.
  std::string build_where() const;
  // "ORDER BY {column} {direction}", each term of a two-term column with the direction; "" when unset.
  std::string build_order_by() const;
  // Whether a condition reads the patient row (the search and the quota-count filters).
  bool filters_patient() const { return filters_patient_; }
  const std::vector<std::string>& conditions() const { return conditions_; }
  // The conditions of one kind, in their order, with exactly their parameters.
  Where conditions_reading(Reads kind) const;
  bool reads(Reads kind) const;
  // The trimmed bounds as given, when set.
  const std::optional<std::string>& date_from() const { return date_from_; }
  const std::optional<std::string>& date_to() const { return date_to_; }
  const std::vector<Param>& params() const { return params_; }
  std::optional<std::int64_t> limit() const { return limit_; }
  std::optional<std::int64_t> offset() const { return offset_; }

 private:
  SessionQueryBuilder add(std::string condition, std::vector<Param> params, Reads kind = Reads::States) &&;

  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
  std::vector<std::string> conditions_;
  std::vector<Param> params_;
  std::vector<std::pair<Reads, std::size_t>> kinds_;  // per condition: what it reads, its parameter count
  std::optional<std::string> date_from_;
  std::optional<std::string> date_to_;
  std::optional<std::pair<std::string, std::string>> order_;
  bool filters_patient_ = false;
};

// The LIKE pattern of a search text: folded, with "\", "%" and "_" escaped, inside "%…%".
std::string session_search_pattern(std::string_view trimmed);

// "patient" sorts by last then first name, anything else by start; "asc" ascends, anything else
// descends. Exact, case-sensitive.
std::pair<std::string, std::string> resolve_session_sort(const std::optional<std::string>& sort_by,
                                                         const std::optional<std::string>& sort_order);

}  // namespace tolvarek_desktop::services
