/*
 * Deposits invoices in the patient portal and records the outcome in the vault. A single deposit
 * reads the patient and the stored invoice, checks them, loads the PDF and uploads it, then
 * reopens the vault to mark the sessions and keep the portal's patient id. The bulk deposit reads
 * the chosen sessions, reduces them to one item per invoice number and runs the single deposit on
 * each in turn. The preview groups the same kind of selection by patient without sending anything,
 * and the last query lists sessions whose upload mark is still empty, the mark that a deposit
 * sets.
 */
#include "services/portal/portal_deposit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "domain/rfc3339.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/entry.h"
#include "services/pooled_query.h"
#include "services/portal/portal_client.h"
#include "services/portal/portal_patient.h"

namespace tolvarek_desktop::services::portal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "patient_portal";
// Operation name shared by the errors of a single deposit, including those raised while its file
// is read.
constexpr const char* kDeposit = "deposit_one_invoice";
// Ids per statement: far below the engine's parameter limit, so any selection can be read.
constexpr std::size_t kIdsPerQuery = 500;

std::string now_rfc3339() {
  return domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

using db::optional_text;

// "2025-07-01T09h00" gives "2025-07-01". Without a "T", find() returns npos and the whole text is
// kept.
std::string date_part(const std::string& date_start) { return date_start.substr(0, date_start.find('T')); }

// The stored invoice this deposit names, as the vault holds it.
struct StoredInvoice {
  std::string invoice_number;
  std::string date_start;
  // In minor units: the billed amount when there is one, otherwise the tariff, otherwise 0. The
  // column can hold a negative value, so it has to be checked before any unsigned conversion.
  std::int64_t amount_minor = 0;
  std::string currency;
};

// Finds the patient's session that carries both this number and this file, compared without
// surrounding spaces. Patient, number and path must all match, which ties the file to the invoice.
// Several sessions can share one invoice; the lowest id then supplies the date, amount and
// currency.
std::optional<StoredInvoice> find_stored_invoice(db::Connection& conn, std::int64_t patient_id,
                                                 const std::string& invoice_ref, const std::string& pdf_path) {
  const std::string ref = domain::text::trim(invoice_ref);
  const std::string path = domain::text::trim(pdf_path);
  // A blank reference or path must stop here, because it would otherwise match sessions whose own
  // columns are blank.
  if (ref.empty() || path.empty()) return std::nullopt;
  auto st = conn.prepare(
      "SELECT TRIM(invoice_number) AS invoice_number, date_start, COALESCE(billed_amount_minor, tariff_amount_minor, "
      "0) AS amount_minor, currency "
      "FROM session WHERE patient_id = ?1 AND TRIM(invoice_number) = ?2 AND TRIM(invoice_file_path) = ?3 "
      "ORDER BY id LIMIT 1");
  st.bind(1, patient_id).bind(2, std::string_view(ref)).bind(3, std::string_view(path));
  if (!st.step()) return std::nullopt;
  const auto [number, start, amount, currency] =
      db::column_indexes(st, "invoice_number", "date_start", "amount_minor", "currency");
  return StoredInvoice{st.column_text(number), st.column_text(start), st.column_int64(amount),
                       st.column_text(currency)};
}

// A regular file read whole; one byte more than an upload may carry is enough to refuse it.
Checked<std::string> read_document(const fs::path& path, const std::string& shown) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return ServiceError::io_op(kDeposit, shown + ": " + ec.message());
  // Checked before opening, so that a directory or a device is refused rather than read. status()
  // follows symbolic links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(status)) return ServiceError::io_op(kDeposit, shown + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return ServiceError::io_op(kDeposit, shown + ": " + std::strerror(errno));
  std::string bytes;
  // The buffer bounds the memory used whatever the file's size. A larger file comes back as
  // 10,485,761 bytes, which `upload_invoice` then refuses as too large.
  bytes.resize(kMaxInvoiceBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only bad() is tested: a file shorter than the buffer ends the read with eof and fail set,
  // which is the normal case. gcount() then gives the real length.
  if (in.bad()) return ServiceError::io_op(kDeposit, shown + ": " + std::strerror(errno));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

struct DepositSource {
  PatientRow patient;
  std::optional<StoredInvoice> invoice;
};

}  // namespace

// Writes the portal's id only where none is stored, so an id already held is never replaced.
// Matching no row is also a success. It opens no transaction of its own: the caller decides what
// it is committed with.
Checked<void> persist_portal_patient_id_if_absent(db::Connection& conn, std::int64_t patient_id,
                                                  const std::string& portal_patient_id) {
  auto st = conn.prepare(
      "UPDATE patient SET portal_patient_id = ?1, updated_at = ?2 WHERE id = ?3 AND portal_patient_id IS NULL");
  const std::string now = now_rfc3339();
  st.bind(1, std::string_view(portal_patient_id)).bind(2, std::string_view(now)).bind(3, patient_id);
  st.step();
  return {};
}

// Runs in three stages: read and check, upload, record. The request supplies only the patient,
// reference, path and currency; its amount and session date are not used, because the vault's
// figures are the ones sent. The steps are ordered so that each refusal comes before the network
// call, and the sessions are marked only once the portal has accepted the document.
Checked<void> deposit_one_invoice(const DepositContext& ctx, const DepositRequest& request) {
  if (request.currency != "EUR") return ServiceError::validation_field("currency", "portal_deposit_eur_only");
  auto db = ctx.open_vault();
  if (!db) return db.error();
  // Patient and invoice are copied out in one task, so the pooled connection is given back before
  // the file is read and the upload runs. Capturing `request` by reference works because
  // `with_connection` waits for the task.
  auto source =
      with_connection<DepositSource>(kDeposit, db.value(), [&request](db::Connection& conn) -> Checked<DepositSource> {
        DepositSource s{read_patient_row(conn, request.patient_id), std::nullopt};
        s.invoice = find_stored_invoice(conn, request.patient_id, request.invoice_ref, request.pdf_path);
        return s;
      });
  if (!source) return source.error();
  const PatientRow& patient = source.value().patient;
  const auto email = usable_email(patient);
  if (!email) return ServiceError::validation_field("email", "patient has no email address");
  // Only a document the vault issued for this patient leaves the machine, with the vault's figures.
  if (!source.value().invoice)
    return ServiceError::validation_field("pdf_path", "is not the stored file of this invoice");
  const StoredInvoice& invoice = *source.value().invoice;
  // The first currency check covered what the caller stated; this one covers what the vault holds
  // for the invoice, and both must be EUR.
  if (invoice.currency != "EUR") return ServiceError::validation_field("currency", "portal_deposit_eur_only");
  // Must come before the cast to uint64_t below: -1 would turn into 18446744073709551615 cents.
  if (invoice.amount_minor < 0) return ServiceError::validation_field("amount_minor", "must not be negative");

  auto resolved = invoice_generation::resolve_invoice_absolute_path(ctx.app, request.pdf_path);
  if (!resolved) return ServiceError::io_op(kDeposit, "resolve " + request.pdf_path + ": home directory not found");
  auto bytes = read_document(resolved.value(), request.pdf_path);
  if (!bytes) return bytes.error();

  UploadInvoiceRequest upload;
  upload.pdf_bytes = std::make_shared<const std::string>(std::move(bytes.value()));
  upload.desktop_patient_id = desktop_patient_uuid(request.patient_id);
  upload.first_name = patient.first_name;
  upload.last_name = patient.last_name;
  upload.email = *email;
  upload.patient_since = patient_since(patient);
  upload.ref = invoice.invoice_number;
  upload.amount_cents = static_cast<std::uint64_t>(invoice.amount_minor);
  upload.session_date = date_part(invoice.date_start);
  upload.phone = patient.phone;
  upload.birth_date = patient.birth_date;
  upload.address = compose_address(patient.address_number, patient.address_type, patient.address_street);
  upload.city = patient.address_city;
  upload.postal_code = patient.address_postal_code;
  auto reply = upload_invoice(ctx.http, ctx.base, upload);
  // Gives up this reference to the document, up to 10 MB, before the database work, which does not
  // need it.
  upload.pdf_bytes.reset();
  if (!reply) return portal_err(kDeposit, reply.error());

  // The vault is asked for again instead of reusing the earlier handle, since its state may have
  // changed during the upload. An error from here on concerns the local record: the portal has
  // already accepted the invoice.
  auto after = ctx.open_vault();
  if (!after) return after.error();
  const std::string portal_patient_id = reply.value().patient_id;
  const std::string ref = invoice.invoice_number;
  const std::int64_t patient_id = request.patient_id;
  return with_connection<void>(kDeposit, after.value(), [&](db::Connection& conn) -> Checked<void> {
    // The session marks and the portal's patient id belong together: commit is reached only when
    // both writes have succeeded.
    db::Transaction tx(conn);
    // Matches by number and patient, not by session id, so each session billed on this invoice is
    // marked paid. `?2` is used twice to give the upload time and the update time the same value.
    auto st = conn.prepare(
        "UPDATE session SET billing_status = 'paid', portal_invoice_uploaded_at = ?2, updated_at = ?2 "
        "WHERE TRIM(invoice_number) = ?1 AND patient_id = ?3");
    const std::string now = now_rfc3339();
    st.bind(1, std::string_view(ref)).bind(2, std::string_view(now)).bind(3, patient_id);
    st.step();
    auto stored = persist_portal_patient_id_if_absent(conn, patient_id, portal_patient_id);
    if (!stored) return stored.error();
    tx.commit();
    return {};
  });
}

// Turns rows into deposits, one per trimmed invoice number, the first usable row supplying path,
// amount and date. Rows with no number or no file count as skipped; a repeat of a planned number
// is dropped without being counted. Rows "F1", "F1 " and one without a number, the first two
// having files, give one item and skipped = 1.
BulkDepositPlan plan_bulk_deposit(const std::vector<BulkDepositRow>& rows) {
  BulkDepositPlan plan;
  std::unordered_set<std::string> planned;
  for (const auto& row : rows) {
    const std::string number = row.invoice_number ? domain::text::trim(*row.invoice_number) : std::string();
    if (!row.invoice_file_path) {
      ++plan.skipped;
      continue;
    }
    const std::string path = domain::text::trim(*row.invoice_file_path);
    if (number.empty() || path.empty()) {
      ++plan.skipped;
      continue;
    }
    // The number is registered only after the file check, so a row without a file does not keep a
    // later row of the same invoice from being planned.
    if (!planned.insert(number).second) continue;
    plan.items.push_back({path, number, row.currency, row.session_date, row.patient_id, row.amount_minor});
  }
  return plan;
}

namespace {

// Reads the rows of the ids in slices and gives them in the order of the ids, each once; the
// select names the session's id "id".
template <typename Row, typename ReadRow>
std::vector<Row> rows_in_id_order(db::Connection& conn, const std::vector<std::int64_t>& ids, const char* select,
                                  ReadRow read_row) {
  // Rows are gathered by id first because IN (...) promises no order, and the order matters:
  // `plan_bulk_deposit` keeps the first row of each invoice. Ids the query does not find are left
  // out without an error.
  std::unordered_map<std::int64_t, Row> by_id;
  // 1200 ids make three statements of 500, 500 and 200 parameters. Parameter numbers restart at 1
  // in each one, so ids[500] is bound to parameter 1 of the second.
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    const std::size_t end = std::min(ids.size(), start + kIdsPerQuery);
    std::string sql = std::string(select) + " WHERE s.id IN (";
    for (std::size_t i = start; i < end; ++i) sql += i == start ? "?" : ",?";
    sql += ")";
    auto st = conn.prepare(sql);
    for (std::size_t i = start; i < end; ++i) st.bind(static_cast<int>(i - start + 1), ids[i]);
    const int id = st.column_index("id");
    while (st.step()) by_id.emplace(st.column_int64(id), read_row(st));
  }
  std::vector<Row> rows;
  std::unordered_set<std::int64_t> taken;
  for (const auto id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end() && taken.insert(id).second) rows.push_back(it->second);
  }
  return rows;
}

}  // namespace

// Deposits run one after another, and a failed one is logged and counted without stopping the
// rest. The call itself answers an error only when the vault cannot be opened or the rows cannot
// be read. The three counters need not add up to the number of ids, since repeated invoices and
// unknown sessions enter none of them.
Checked<BulkDepositResult> upload_portal_invoices_bulk(const DepositContext& ctx,
                                                       const std::vector<std::int64_t>& session_ids) {
  if (session_ids.empty()) return BulkDepositResult{};
  auto db = ctx.open_vault();
  if (!db) return db.error();
  auto rows = with_connection<std::vector<BulkDepositRow>>(
      "upload_portal_invoices_bulk", db.value(),
      [&session_ids](db::Connection& conn) -> Checked<std::vector<BulkDepositRow>> {
        return rows_in_id_order<BulkDepositRow>(
            conn, session_ids,
            "SELECT s.id, s.patient_id, s.invoice_number, s.invoice_file_path, "
            "COALESCE(s.billed_amount_minor, s.tariff_amount_minor, 0) AS amount_minor, s.currency, s.date_start "
            "FROM session s",
            [](const db::Statement& st) {
              const auto [patient, number, file, amount, currency, start] = db::column_indexes(
                  st, "patient_id", "invoice_number", "invoice_file_path", "amount_minor", "currency", "date_start");
              return BulkDepositRow{st.column_int64(patient), optional_text(st, number),
                                    optional_text(st, file),  st.column_int64(amount),
                                    st.column_text(currency), date_part(st.column_text(start))};
            });
      });
  if (!rows) return rows.error();
  const BulkDepositPlan plan = plan_bulk_deposit(rows.value());
  BulkDepositResult result;
  result.skipped = plan.skipped;
  for (const auto& item : plan.items) {
    if (item.currency != "EUR") {
      ++result.failed;
      TLOG_WARN(kTarget, "bulk deposit item rejected: non-EUR currency", {"patient_id", item.patient_id},
                {"invoice_ref", item.invoice_ref},
                {"error", ServiceError::validation_field("currency", "portal_deposit_eur_only").display()});
      continue;
    }
    // A negative amount is refused by the deposit from the vault's own figure, never wrapped here.
    DepositRequest request{item.patient_id,  item.pdf_path,
                           item.invoice_ref, static_cast<std::uint64_t>(std::max<std::int64_t>(item.amount_minor, 0)),
                           item.currency,    item.session_date};
    // Each item opens the vault and reads its invoice again, so a change made since the selection
    // was read is taken into account.
    auto deposited = deposit_one_invoice(ctx, request);
    if (deposited) {
      ++result.deposited;
    } else {
      ++result.failed;
      TLOG_WARN(kTarget, "bulk deposit item failed", {"patient_id", item.patient_id}, {"invoice_ref", item.invoice_ref},
                {"error", deposited.error().display()});
    }
  }
  return result;
}

// Counts distinct trimmed numbers per patient: "A1", "A1 " and "A2" make two invoices. Rows
// without a number are ignored, so a patient who has only such rows does not appear. The ordered
// map lists the patients by ascending id, whatever the order of the selection.
PortalDepositPlan build_portal_deposit_plan(const std::vector<PortalDepositRow>& rows) {
  struct Group {
    std::string name;
    bool has_space = false;
    std::set<std::string> numbers;
  };
  std::map<std::int64_t, Group> groups;
  for (const auto& row : rows) {
    if (!row.invoice_number) continue;
    std::string number = domain::text::trim(*row.invoice_number);
    if (number.empty()) continue;
    auto [it, fresh] = groups.try_emplace(row.patient_id);
    if (fresh) it->second.name = row.patient_name;
    // One row that reports a space is enough for the patient, and a space is announced as to be
    // created only when none does.
    it->second.has_space = it->second.has_space || row.has_space;
    it->second.numbers.insert(std::move(number));
  }
  PortalDepositPlan plan;
  for (const auto& [id, group] : groups) {
    PortalDepositPatient p{id, group.name, static_cast<std::uint32_t>(group.numbers.size()), !group.has_space};
    plan.deposit_count += p.invoice_count;
    if (p.will_create_space) ++plan.spaces_to_create;
    plan.patients.push_back(std::move(p));
  }
  return plan;
}

Checked<PortalDepositPlan> preview_portal_deposit(const std::function<Checked<db::Database>()>& open_vault,
                                                  const std::vector<std::int64_t>& session_ids) {
  if (session_ids.empty()) return PortalDepositPlan{};
  auto db = open_vault();
  if (!db) return db.error();
  return with_connection<PortalDepositPlan>(
      "preview_portal_deposit", db.value(), [&session_ids](db::Connection& conn) -> Checked<PortalDepositPlan> {
        // The inner join leaves out sessions that have no patient row. The outer TRIM removes the
        // joining space when half of the name is missing: no first name and "Martin" give
        // "Martin".
        const auto rows = rows_in_id_order<PortalDepositRow>(
            conn, session_ids,
            "SELECT s.id, s.patient_id, TRIM(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) AS "
            "patient_name, s.invoice_number, (p.portal_patient_id IS NOT NULL) AS has_space FROM session s JOIN "
            "patient p ON p.id = s.patient_id",
            [](const db::Statement& st) {
              const auto [patient, name, number, has_space] =
                  db::column_indexes(st, "patient_id", "patient_name", "invoice_number", "has_space");
              return PortalDepositRow{st.column_int64(patient), st.column_text(name), optional_text(st, number),
                                      st.column_int64(has_space) != 0};
            });
        return build_portal_deposit_plan(rows);
      });
}

// Lists sessions with a number and a file but no upload time, earliest start first; a deleted
// patient yields none. A successful deposit sets that time on each session of the invoice, so they
// leave this list together. Sessions sharing an invoice are listed separately, and the bulk
// deposit reduces them to one upload.
std::vector<std::int64_t> select_undeposited_session_ids(db::Connection& conn, std::int64_t patient_id) {
  auto st = conn.prepare(
      "SELECT s.id FROM session s JOIN patient p ON p.id = s.patient_id WHERE s.patient_id = ?1 "
      "AND p.deleted_at IS NULL AND s.invoice_number IS NOT NULL AND TRIM(s.invoice_number) <> '' "
      "AND s.invoice_file_path IS NOT NULL AND TRIM(s.invoice_file_path) <> '' "
      "AND s.portal_invoice_uploaded_at IS NULL ORDER BY s.date_start ASC");
  st.bind(1, patient_id);
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.column_int64(0));
  return ids;
}

// An unknown patient gives an empty list, not an error, as the query simply matches nothing.
Checked<std::vector<std::int64_t>> list_undeposited_portal_sessions(const db::Database& db, std::int64_t patient_id) {
  return with_connection<std::vector<std::int64_t>>(
      "list_undeposited_portal_sessions", db, [patient_id](db::Connection& conn) -> Checked<std::vector<std::int64_t>> {
        return select_undeposited_session_ids(conn, patient_id);
      });
}

}  // namespace tolvarek_desktop::services::portal
