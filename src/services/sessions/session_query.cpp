/*
 * Assembles the WHERE and ORDER BY text of session queries from optional filters. Each filter
 * appends one condition with "?" placeholders and its values in the same order, so the order of
 * the calls fixes the order of binding. A parallel list records what each condition reads and how
 * many values it owns, which lets a caller take out one kind of condition with its own values.
 * Filter values are bound, while sort columns and directions become SQL text and must first pass
 * order_by.
 */
#include "services/sessions/session_query.h"

#include <array>
#include <string>

#include "domain/text.h"

namespace tolvarek_desktop::services {

namespace {

// Two sort expressions in one key; build_order_by recognizes it whole and gives each its own
// direction.
constexpr std::string_view kPatientSort = "LOWER(p.last_name), LOWER(p.first_name)";
constexpr std::array<std::string_view, 6> kOrderColumns = {"s.status",     "s.modality",   "p.last_name",
                                                           "s.date_start", "p.first_name", "s.payment_status"};

// A column name cannot be a bound value, so the whole text must equal a listed one before it
// enters the SQL.
bool allowed_column(std::string_view column) {
  if (column == kPatientSort || column == "s.billing_status") return true;
  for (const auto c : kOrderColumns) {
    if (c == column) return true;
  }
  return false;
}

}  // namespace

// conditions_ and kinds_ grow together, one entry each per call. The value count must equal the
// number of "?" in the condition, or every later value would be bound to the wrong placeholder.
SessionQueryBuilder SessionQueryBuilder::add(std::string condition, std::vector<Param> params, Reads kind) && {
  conditions_.push_back(std::move(condition));
  kinds_.emplace_back(kind, params.size());
  for (auto& p : params) params_.push_back(std::move(p));
  return std::move(*this);
}

// Walks the flat value list with a running offset. With modality (1 value), date_from (1) and
// search (2), asking for StartDay skips params_[0], takes params_[1] and leaves the last two.
SessionQueryBuilder::Where SessionQueryBuilder::conditions_reading(Reads kind) const {
  Where out;
  std::size_t param = 0;
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    const auto [reads, count] = kinds_[i];
    if (reads == kind) {
      if (!out.conditions.empty()) out.conditions += " AND ";
      out.conditions += conditions_[i];
      for (std::size_t k = 0; k < count; ++k) out.params.push_back(params_[param + k]);
    }
    // Advances past skipped conditions as well, or the next match would take their values.
    param += count;
  }
  return out;
}

bool SessionQueryBuilder::reads(Reads kind) const {
  for (const auto& [reads, count] : kinds_) {
    if (reads == kind) return true;
  }
  return false;
}

SessionQueryBuilder SessionQueryBuilder::with_modality(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  return std::move(*this).add("s.modality = ?", {*value});
}

SessionQueryBuilder SessionQueryBuilder::with_status(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  return std::move(*this).add("s.status = ?", {*value});
}

SessionQueryBuilder SessionQueryBuilder::with_payment_status(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  // A session without a payment status counts as unpaid. SQL equality is never true for NULL,
  // hence the separate test; the parentheses keep the OR from spreading over conditions joined by
  // AND.
  if (*value == "unpaid") return std::move(*this).add("(s.payment_status = ? OR s.payment_status IS NULL)", {*value});
  return std::move(*this).add("s.payment_status = ?", {*value});
}

SessionQueryBuilder SessionQueryBuilder::with_billing_status(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  if (*value == "pending") return std::move(*this).add("(s.billing_status = ? OR s.billing_status IS NULL)", {*value});
  return std::move(*this).add("s.billing_status = ?", {*value});
}

SessionQueryBuilder SessionQueryBuilder::with_email_status(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  // Covers every status but 'sent', a missing one included. The condition has no placeholder, so
  // it adds no value.
  if (*value == "not_sent") return std::move(*this).add("(s.email_status IS NULL OR s.email_status != 'sent')", {});
  return std::move(*this).add("s.email_status = ?", {*value});
}

SessionQueryBuilder SessionQueryBuilder::with_date_from(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  // Kept beside the condition because session_count_statement derives the month of the bound from
  // it.
  date_from_ = *value;
  return std::move(*this).add("substr(s.date_start, 1, 10) >= substr(?, 1, 10)", {*value}, Reads::StartDay);
}

SessionQueryBuilder SessionQueryBuilder::with_date_to(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  date_to_ = *value;
  // Cutting both sides to ten characters keeps the whole last day: "2025-03-14T18h30" is compared
  // as "2025-03-14", whereas uncut it would sort after that bound and be lost.
  return std::move(*this).add("substr(s.date_start, 1, 10) <= substr(?, 1, 10)", {*value}, Reads::StartDay);
}

SessionQueryBuilder SessionQueryBuilder::with_search(const std::optional<std::string>& value) && {
  if (!value) return std::move(*this);
  // The name is tried in both orders, first then last and last then first. Each "?" takes its own
  // value, so the pattern is passed twice.
  std::string pattern = session_search_pattern(*value);
  filters_patient_ = true;
  // A missing name part is an empty one: the row stays searchable by the other.
  return std::move(*this).add(
      "(normalize_search(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) LIKE ? ESCAPE '\\' OR "
      "normalize_search(COALESCE(p.last_name, '') || ' ' || COALESCE(p.first_name, '')) LIKE ? ESCAPE '\\')",
      {pattern, pattern}, Reads::Patient);
}

// Values other than "yes" and "no" add no filter. A NULL mutuelle_sessions satisfies neither
// comparison, so such patients are left out of both answers.
SessionQueryBuilder SessionQueryBuilder::with_has_mutuelle(const std::optional<std::string>& value) && {
  if (value == "yes" || value == "no") filters_patient_ = true;
  if (value == "yes") return std::move(*this).add("(p.mutuelle_sessions > 0)", {}, Reads::Patient);
  if (value == "no") return std::move(*this).add("(p.mutuelle_sessions = 0)", {}, Reads::Patient);
  return std::move(*this);
}

SessionQueryBuilder SessionQueryBuilder::with_has_remaining_mutuelle_slots(std::optional<bool> value,
                                                                           std::string_view year) && {
  // False filters nothing, just like an absent value; it does not select the patients without
  // room.
  if (value != true) return std::move(*this);
  // The patients with room left are found once per query, not once per listed session; each
  // counts only its sessions of the year, a range of the index led by patient and start (every
  // stored start begins with its four-digit year). The bounds end with "-": a bare year would be
  // compared as a number against the column's text.
  const std::string from = std::string(year) + "-";
  // For 2025 the range runs from "2025-" up to, not including, "2026-", so "2025-12-31T23h59" is
  // inside. std::stoi throws when the year does not start with a number.
  const std::string next = std::to_string(std::stoi(std::string(year)) + 1) + "-";
  return std::move(*this).add(
      "s.patient_id IN (SELECT q.id FROM patient q WHERE q.mutuelle_sessions > 0 AND (SELECT COUNT(*) FROM "
      "session s2 WHERE s2.patient_id = q.id AND s2.date_start >= ? AND s2.date_start < ? AND "
      "s2.billing_status IN ('invoiced', 'paid')) < q.mutuelle_sessions)",
      {from, next}, Reads::Patient);
}

SessionQueryBuilder SessionQueryBuilder::with_patient(std::optional<std::int64_t> patient_id) && {
  if (!patient_id) return std::move(*this);
  // filters_patient_ stays unset because the condition tests a session column. Page statements can
  // then still pick their ids from session alone, though Reads::Patient keeps the count off the
  // monthly totals.
  return std::move(*this).add("s.patient_id = ?", {*patient_id}, Reads::Patient);
}

Checked<SessionQueryBuilder> SessionQueryBuilder::order_by(std::string_view column, std::string_view direction) && {
  if (!allowed_column(column)) {
    return ServiceError(ServiceError::Kind::Internal,
                        "SessionQueryBuilder::order_by: invalid column '" + std::string(column) + "'");
  }
  if (direction != "ASC" && direction != "DESC") {
    return ServiceError(ServiceError::Kind::Internal,
                        "SessionQueryBuilder::order_by: invalid direction '" + std::string(direction) + "'");
  }
  order_ = std::make_pair(std::string(column), std::string(direction));
  return std::move(*this);
}

// Both numbers stay out of params_, so the count can use the same builder; session_page_statement
// appends them after the filter values.
SessionQueryBuilder SessionQueryBuilder::with_limit(std::int64_t limit, std::int64_t offset) && {
  limit_ = limit;
  offset_ = offset;
  return std::move(*this);
}

std::string SessionQueryBuilder::build_where() const {
  if (conditions_.empty()) return "";
  std::string out = "WHERE ";
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (i > 0) out += " AND ";
    out += conditions_[i];
  }
  return out;
}

// Empty without a sort. The list statements append ", s.id ASC" to this text, so they need a
// builder that went through order_by.
std::string SessionQueryBuilder::build_order_by() const {
  if (!order_) return "";
  const auto& [column, direction] = *order_;
  // In SQL a direction applies to one expression only; a single DESC at the end would leave the
  // last name ascending.
  if (column == kPatientSort) return "ORDER BY LOWER(p.last_name) " + direction + ", LOWER(p.first_name) " + direction;
  return "ORDER BY " + column + " " + direction;
}

// Escapes the LIKE wildcards and the escape character itself, so they match literally: a folded
// "5%_a" becomes "%5\%\_a%". Escaping follows folding so that the added backslashes are not
// folded. An empty folded text gives "%%", which matches any name.
std::string session_search_pattern(std::string_view trimmed) {
  const std::string folded = domain::text::normalize_for_search(trimmed);
  std::string out = "%";
  for (const char c : folded) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// Unknown or missing values fall back to the start date, newest first, instead of failing. Both
// possible columns and both directions pass the checks of order_by.
std::pair<std::string, std::string> resolve_session_sort(const std::optional<std::string>& sort_by,
                                                         const std::optional<std::string>& sort_order) {
  std::string column = sort_by == "patient" ? std::string(kPatientSort) : std::string("s.date_start");
  std::string direction = sort_order == "asc" ? "ASC" : "DESC";
  return {std::move(column), std::move(direction)};
}

}  // namespace tolvarek_desktop::services
