/*
 * Produces invoice PDFs for sessions, ties a final document to the number its session holds, and
 * clears what interrupted runs leave on disk. Template batches and PDFs saved from the page both
 * write a final document under a staged name, issue its number in the vault, then rename it. The
 * clean-up relies on that order to tell a committed document from an abandoned one. Render data
 * and previews reuse the line and value helpers without issuing anything. Outside the clean-up,
 * vault work goes through a wrapper that turns exceptions into service errors, and a shared
 * counter keeps staged files of a running batch from being removed.
 */
#include "services/invoice_generation/invoice_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "crypto/encoding.h"
#include "domain/rfc3339.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/private_dir.h"
#include "runtime/thread_pool.h"
#include "services/invoice_generation/image_frames.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/invoice_images.h"
#include "services/invoice_generation/invoice_lines.h"
#include "services/invoice_generation/invoice_opening.h"
#include "services/invoice_numbering/entry.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

using tolvarek_types::GenerateInvoicesResult;
using tolvarek_types::InvoiceRenderItem;

constexpr const char* kTarget = "invoice";
constexpr const char* kOfficeNotInstalled =
    "LibreOffice n'est pas installé. Installez-le pour générer les factures PDF.";

// Runs `work` on the blocking pool with errors of the pool and the engine converted.
template <typename T, typename F>
Checked<T> blocking(F work) {
  // Two layers of handlers: the inner one runs on the pool thread and keeps the distinction
  // between database and SQL errors, while the outer one catches what the pool itself throws or
  // what `work` lets through. Callers pass lambdas that capture their locals by reference, which
  // holds because the result is awaited here.
  try {
    return runtime::run_blocking([work = std::move(work)]() -> Checked<T> {
      try {
        return work();
      } catch (const db::DatabaseError& e) {
        return ServiceError::from_database_error(e);
      } catch (const db::SqlError& e) {
        return ServiceError::from_sql_error(e);
      }
    });
  } catch (const std::exception& e) {
    return ServiceError::internal_op("invoice", e.what());
  }
}

// Runs that may be writing staged documents right now: the clean-up leaves staged files alone
// while one is on (it may be asked again while the vault is open).
std::atomic<int> g_runs_writing{0};
// Counts for as long as it lives, so each early return of a run lowers the counter again. It is a
// count and not a flag because runs may overlap: with two on, the end of the first leaves 1 and
// the clean-up still holds back. A copy would be subtracted without having been added, hence the
// deleted copy operations.
struct RunWriting {
  RunWriting() { ++g_runs_writing; }
  ~RunWriting() { --g_runs_writing; }
  RunWriting(const RunWriting&) = delete;
  RunWriting& operator=(const RunWriting&) = delete;
};

// Drops repeats of three codes that a batch can raise once per session or once per conversion;
// other warnings keep their repeats, and the order stays. For example render_failed, x, x,
// render_failed becomes render_failed, x, x.
void keep_first_only(std::vector<std::string>& warnings) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& w : warnings) {
    const bool once = w == "logo_path_unavailable" || w == "signature_path_unavailable" || w == "invoice_render_failed";
    // The test of `once` comes first so that other codes never enter `seen`. The insertion copies
    // the text, which must happen before the move below empties it.
    if (once && !seen.insert(w).second) continue;
    out.push_back(std::move(w));
  }
  warnings = std::move(out);
}

// False when the desktop could not open what was produced (no application for it, no file manager).
bool open_result(const DocumentContext& ctx, const GenerateInvoicesResult& result) {
  // Nothing produced counts as success, so a run without documents does not also warn that opening
  // failed.
  if (result.output_files.empty()) return true;
  if (result.output_files.size() == 1) {
    auto path = resolve_invoice_absolute_path(ctx.app, result.output_files.front());
    // A path that cannot be resolved is folded into the same result as a failed opening, so one
    // log line and one answer cover both.
    auto opened = path ? open_path_with_default_app(ctx.app, path.value()) : Checked<void>(path.error());
    if (!opened) TLOG_ERROR(kTarget, "failed to open generated invoice file", {"error", opened.error().message()});
    return opened.ok();
  }
  // With several files a folder is opened instead of each document: their common one if they share
  // it, otherwise "invoices" in the home folder, otherwise the run's output folder. The last one
  // needs `output_dir` to be filled in before this call.
  std::set<std::string> folders;
  for (const auto& file : result.output_files) {
    const fs::path parent = fs::path(file).parent_path();
    folders.insert(parent.empty() ? result.output_dir : parent.string());
  }
  std::string target;
  if (folders.size() == 1) {
    target = *folders.begin();
  } else if (auto home = ctx.app.home_dir()) {
    target = (fs::path(*home) / "invoices").string();
  } else {
    target = result.output_dir;
  }
  auto path = resolve_invoice_absolute_path(ctx.app, target);
  auto opened = path ? open_path_with_default_app(ctx.app, path.value()) : Checked<void>(path.error());
  if (!opened) TLOG_ERROR(kTarget, "failed to open generated invoice directory", {"error", opened.error().message()});
  return opened.ok();
}

InvoiceLineContext sample_line(const DocumentContext& ctx, double amount, std::string number) {
  InvoiceLineContext line;
  // The clock is floored to whole seconds before formatting, so the text carries no fraction of a
  // second.
  line.session_date =
      domain::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                     std::chrono::floor<std::chrono::seconds>(ctx.options.clock->now())),
                                 "+00:00");
  line.label = "Séance de suivi";
  line.patient_first_name = "Patient";
  line.patient_last_name = "Fictif";
  line.invoice_number = std::move(number);
  // Zero is no real session: save_invoice_pdf issues only from 1 upwards, so a sample saved
  // through it cannot give a number to a session.
  line.session_id = 0;
  line.amount = amount;
  line.currency = "EUR";
  // The settings preview shows every text the practitioner configured, the paid label included.
  line.paid = true;
  return line;
}

// The default tariff's amount and the next number of the current UTC month, for samples.
Checked<std::pair<double, std::string>> sample_amount_and_number(const DocumentContext& ctx) {
  const std::string prefix = ctx.settings.invoice_prefix;
  const domain::Clock& clock = *ctx.options.clock;
  return blocking<std::pair<double, std::string>>([&ctx, prefix, &clock]() -> Checked<std::pair<double, std::string>> {
    auto conn = ctx.db.connection();
    // The amount stays 0.0 when there is no active default tariff, when its column holds neither a
    // real nor an integer, or when the query fails. A sample can do without a tariff, but not
    // without a number, whose error is returned below.
    double amount = 0.0;
    try {
      auto stmt = conn->prepare("SELECT amount FROM tariff WHERE is_active = 1 AND is_default = 1 LIMIT 1");
      if (stmt.step()) {
        const auto type = stmt.column_type(0);
        if (type == db::Statement::ValueType::Real || type == db::Statement::ValueType::Integer) {
          amount = stmt.column_double(0);
        }
      }
    } catch (const db::SqlError&) {
    }
    const auto when = invoice_numbering::utc_month(clock);
    auto number = invoice_numbering::peek_invoice_number(*conn, prefix, when.year, when.month);
    if (!number) return number.error();
    return std::pair{amount, number.value()};
  });
}

// The bytes in a new file of the owner's only (a left-over file keeps its old mode otherwise);
// the error text when it cannot be written.
std::optional<std::string> write_private_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
  // O_NOFOLLOW refuses a symbolic link at this name instead of writing through it, and O_TRUNC
  // empties a left-over file. The mode given here applies only when the file is created, which is
  // why fchmod follows before the first byte is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  auto fail = [fd]() {
    // The error text is taken before the close, because close may overwrite errno.
    const auto text = std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    return text;
  };
  if (::fchmod(fd, 0600) != 0) return fail();
  std::size_t written = 0;
  // A write may take fewer bytes than asked, so the loop resumes where it ended: if 4096 of 10000
  // bytes went, the next call starts at offset 4096 with 5904 left. An interrupted call wrote
  // nothing and is repeated.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides whether the file
  // counts as written. The descriptor is not closed a second time on failure.
  if (::close(fd) != 0) return std::error_code(errno, std::generic_category()).message();
  return std::nullopt;
}

// Issues the staged document at `pdf`, then gives it its name; a refused issue takes the staged
// file away, so the folder keeps only documents whose number is the session's.
Checked<std::string> issue_refusing_leftovers(db::Connection& conn, std::int64_t session_id, std::string_view rendered,
                                              std::string_view prefix, double amount, std::string_view location,
                                              const fs::path& pdf, const domain::Clock& clock) {
  // `pdf` is the final name; the staged one is derived from it, so the caller must have written
  // the document to staged_invoice_path(pdf).
  auto drop_staged = [&pdf] {
    std::error_code ignored;
    fs::remove(staged_invoice_path(pdf), ignored);
  };
  try {
    auto issued = issue_invoice(conn, session_id, rendered, prefix, amount, location, clock);
    if (!issued) {
      drop_staged();
      return issued.error();
    }
    // When only the renaming fails, the staged file is kept on purpose: the number is already
    // committed to the session, and cleanup_orphan_invoices can give the document its name later.
    if (auto published = publish_staged_invoice(pdf); !published) return published.error();
    return issued;
  } catch (...) {
    // The vault refused the statement itself: nothing was committed either.
    drop_staged();
    // Passed on so that the `blocking` call around it turns the database exception into a service
    // error.
    throw;
  }
}

}  // namespace

// With `final` false the documents are rendered with predicted numbers and nothing is issued. A
// session that cannot be loaded refuses the whole run, whereas one that fails later only adds a
// warning and the others go on, so a successful answer may hold fewer files than `session_ids`.
Checked<GenerateInvoicesResult> generate_invoices(const DocumentContext& ctx,
                                                  const std::vector<std::int64_t>& session_ids, bool final,
                                                  const std::string& request_id) {
  const RunWriting writing;
  const std::string prefix = ctx.settings.invoice_prefix;
  const domain::Clock& clock = *ctx.options.clock;
  // First pass: every line, or the run is refused before any document exists.
  auto lines = blocking<std::vector<InvoiceLineContext>>([&]() -> Checked<std::vector<InvoiceLineContext>> {
    std::vector<InvoiceLineContext> out;
    auto conn = ctx.db.connection();
    for (const auto id : session_ids) {
      auto line = load_invoice_line(*conn, id, prefix, clock);
      if (!line) return line.error();
      out.push_back(std::move(line.value()));
    }
    return out;
  });
  if (!lines) return lines.error();
  // Asked once before the loop, so a missing office suite gives one clear message instead of a
  // render failure for each session.
  if (!locate_libreoffice()) return ServiceError::internal_op("generate_invoices", kOfficeNotInstalled);

  GenerateInvoicesResult result;
  // Adds one warning per failed session; the repeats are merged by keep_first_only at the end,
  // while the log keeps each session's own error.
  const auto skipped = [&](const InvoiceLineContext& line, const ServiceError& error) {
    TLOG_ERROR(kTarget, "generate_invoices: session failed, continuing with remaining sessions",
               {"request_id", request_id}, {"session_id", line.session_id}, {"error", error.display()});
    result.warnings.emplace_back("invoice_render_failed");
  };
  // The documents are filled with the numbers issuing them in turn gives, and converted together
  // by one start of the office suite; then each is issued in turn. A session that fails without a
  // number of its own leaves its number to the next one: the documents after it are filled and
  // converted again with the numbers they now get.
  std::vector<InvoiceLineContext> pending = lines.value();
  // `pending` holds the lines not yet dealt with. Another turn happens only after a renumbering,
  // which removes at least the failed line, so the loop ends after at most one turn per session.
  while (!pending.empty()) {
    if (ctx.stop_requested && ctx.stop_requested()) {
      TLOG_WARN(kTarget, "generate_invoices: the vault is closing, remaining sessions left without invoice",
                {"request_id", request_id}, {"session_id", pending.front().session_id});
      result.warnings.emplace_back("invoice_render_failed");
      break;
    }
    // `numbers` runs parallel to `pending`, but `numbered` and the run's documents skip the lines
    // without a number. For lines A, B, C with B refused, `numbers` has three entries and there
    // are two documents, C's being at index 1. That is why the loop below keeps two counters.
    struct Batch {
      std::vector<Checked<std::string>> numbers;
      std::vector<InvoiceLineContext> numbered;  // the lines whose number is known, in order
      TemplateRun run;
    };
    auto batch = blocking<Batch>([&]() -> Checked<Batch> {
      Batch out;
      std::vector<std::optional<std::string>> stored;
      for (const auto& line : pending) stored.push_back(line.stored_invoice_number);
      {
        // The inner scope lets go of the connection before the conversion starts, which is long
        // and needs no vault access here.
        auto conn = ctx.db.connection();
        out.numbers = predict_invoice_numbers(*conn, stored, prefix, final, clock);
      }
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!out.numbers[i]) continue;
        out.numbered.push_back(pending[i]);
        out.numbered.back().invoice_number = out.numbers[i].value();
      }
      // A copy, so that asking for staged output does not change the caller's options.
      TemplateRoadOptions options = ctx.options;
      options.staged = true;
      auto run = render_template_documents(ctx.app, ctx.settings, ctx.profile, out.numbered, final, options);
      if (!run) return run.error();
      out.run = std::move(run.value());
      return out;
    });
    if (!batch) {
      // A failure of the batch as a whole fails each line still pending. Documents issued in
      // earlier turns stay in the result, so the run still answers normally.
      for (const auto& line : pending) skipped(line, batch.error());
      break;
    }
    // A later turn renders again and may bring the same logo or signature warning back, which
    // keep_first_only then reduces to one.
    for (auto& w : batch.value().run.warnings) result.warnings.push_back(std::move(w));
    std::size_t done = 0;  // lines of `pending` dealt with
    std::size_t document = 0;
    bool stopped = false;
    bool renumber = false;
    for (; done < pending.size(); ++done) {
      const auto& line = pending[done];
      // The first document is the one under way when a stop comes; no later one is issued.
      if (done > 0 && ctx.stop_requested && ctx.stop_requested()) {
        TLOG_WARN(kTarget, "generate_invoices: the vault is closing, remaining sessions left without invoice",
                  {"request_id", request_id}, {"session_id", line.session_id});
        result.warnings.emplace_back("invoice_render_failed");
        stopped = true;
        break;
      }
      const auto& number = batch.value().numbers[done];
      // Starts as the predicted number or its error, and is replaced by the render error or by the
      // outcome of issuing. In a run that is not final, a rendered document therefore succeeds
      // with its predicted number.
      Checked<std::string> issued = number;
      if (number) {
        // `document` moves on even if the rendering failed, since a failed document still has its
        // entry in the run.
        const TemplateDocument& doc = batch.value().run.documents[document++];
        if (!doc.outcome) {
          issued = doc.outcome.error();
        } else if (final) {
          issued = blocking<std::string>([&]() -> Checked<std::string> {
            auto conn = ctx.db.connection();
            const fs::path pdf = doc.pdf;
            // Receives the number printed in the document, so that issuing can be refused rather
            // than leave a PDF whose number differs from the session's.
            return issue_refusing_leftovers(*conn, line.session_id, number.value(), prefix, line.amount,
                                            to_home_relative_path(ctx.app, pdf), pdf, clock);
          });
        }
      }
      if (!issued) {
        skipped(line, issued.error());
        // A stored number made only of blanks counts as none. A session with its own number takes
        // nothing from the sequence, so its failure leaves the following documents valid.
        const bool own_number = line.stored_invoice_number && !domain::text::trim(*line.stored_invoice_number).empty();
        // If A, B and C were filled with numbers 7, 8 and 9 and A fails without a number of its
        // own, 7 is free again, so B and C must become 7 and 8. `done` is raised first so that A
        // itself is dropped and not tried again.
        if (final && !own_number) {
          renumber = true;
          ++done;
          break;
        }
        continue;
      }
      // `document` was already moved past this line's entry, hence the minus one. This point is
      // reached only with a number, so the index is never below zero.
      result.output_files.push_back(batch.value().run.documents[document - 1].pdf);
      result.invoice_numbers.push_back(number.value());
    }
    if (final) {
      // The documents left unissued are staged files of numbers that are not theirs any more.
      for (std::size_t i = document; i < batch.value().run.documents.size(); ++i) {
        std::error_code ignored;
        fs::remove(staged_invoice_path(batch.value().run.documents[i].pdf), ignored);
      }
    }
    if (stopped || !renumber) break;
    // Removes the lines dealt with, the failed one included. If that was the last line, `pending`
    // is now empty and the loop ends.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
  }
  keep_first_only(result.warnings);
  // A folder that cannot be resolved leaves `output_dir` unset rather than failing a run whose
  // documents may already be issued. It must be set before open_result, which falls back on it.
  if (auto dir = resolve_output_dir(ctx.app, final, clock.now(), ctx.settings.output_dir)) {
    result.output_dir = dir.value().string();
  }
  result.generated_count = static_cast<std::uint32_t>(result.output_files.size());
  // Opening never fails the run; the page is told by a warning that nothing could be opened.
  if (ctx.settings.open_invoice_after_generate && !open_result(ctx, result)) {
    result.warnings.emplace_back("invoice_open_failed");
  }
  return result;
}

// Uses the number each line already carries and issues nothing. The time is read once, so the
// items of one call agree on folder and date even when the call crosses midnight or the end of a
// month.
Checked<std::vector<InvoiceRenderItem>> prepare_invoice_render_items(const DocumentContext& ctx,
                                                                     const std::vector<InvoiceLineContext>& lines,
                                                                     bool final) {
  const auto now = ctx.options.clock->now();
  std::optional<std::string> logo;
  std::optional<std::string> signature;
  // Both images are read and encoded once, then copied into each item. A path that does not
  // resolve to an existing file leaves the field empty without failing the call.
  if (auto path = resolve_existing_absolute_path(ctx.settings.logo_path)) logo = drawable_image_base64(*path);
  if (auto path = resolve_existing_absolute_path(ctx.settings.signature_path)) signature = drawable_image_base64(*path);
  std::vector<InvoiceRenderItem> items;
  for (const auto& line : lines) {
    // Filed under the month the invoice is issued in, whatever the session's date.
    auto dir = resolve_output_dir(ctx.app, final, now, ctx.settings.output_dir);
    if (!dir) return dir.error();
    auto v = prepare_values(ctx.settings, ctx.profile, line, line.invoice_number, now);
    InvoiceRenderItem item;
    item.session_id = line.session_id;
    item.invoice_number = line.invoice_number;
    item.output_dir = dir.value().string();
    item.base_filename = invoice_base_filename(line.invoice_number, line.session_date);
    item.type_document = v["type_document"];
    item.invoiced_date = v["invoiced_date"];
    item.paid_invoice_label = v["paid_invoice_label"];
    item.vat_statement = ctx.settings.vat_statement;
    item.displayed_name = v["displayed_name"];
    item.professional_title = ctx.settings.professional_title;
    item.cabinet_name = ctx.settings.structure_name;
    item.address_line1 = v["address_line1"];
    item.address_line2 = v["address_line2"];
    item.postcode = v["postcode"];
    item.city = v["city"];
    item.email_pro = v["email_pro"];
    item.phone = v["num_tel"];
    item.siret = v["siret"];
    item.rpps = v["rpps"];
    item.adeli = v["adeli"];
    item.siret_label = v["siret_label"];
    item.rpps_label = v["rpps_label"];
    item.motif = line.label;
    item.session_date = v["date"];
    // The page formats the amount itself (see the drawn invoice): it receives the decimal text.
    char decimal[64];
    // Two decimals are written whatever the amount, so 55.5 becomes "55.50". The size argument
    // bounds the write to the buffer.
    std::snprintf(decimal, sizeof decimal, "%.2f", line.amount);
    item.price_ht = decimal;
    item.patient_firstname = line.patient_first_name;
    item.patient_lastname = line.patient_last_name;
    item.patient_email = line.patient_email;
    item.logo_base64 = logo;
    item.signature_base64 = signature;
    item.currency = line.currency;
    items.push_back(std::move(item));
  }
  return items;
}

Checked<std::vector<InvoiceRenderItem>> prepare_invoice_data(const DocumentContext& ctx,
                                                             const std::vector<std::int64_t>& ids, bool final) {
  const std::string prefix = ctx.settings.invoice_prefix;
  const domain::Clock& clock = *ctx.options.clock;
  // One connection serves the loading of all lines, and the items are built afterwards without it.
  // The first session that cannot be loaded fails the request, so the page never gets a shorter
  // list than it asked for.
  auto lines = blocking<std::vector<InvoiceLineContext>>([&]() -> Checked<std::vector<InvoiceLineContext>> {
    std::vector<InvoiceLineContext> out;
    auto conn = ctx.db.connection();
    for (const auto id : ids) {
      auto line = load_invoice_line(*conn, id, prefix, clock);
      if (!line) return line.error();
      out.push_back(std::move(line.value()));
    }
    return out;
  });
  if (!lines) return lines.error();
  return prepare_invoice_render_items(ctx, lines.value(), final);
}

Checked<InvoiceRenderItem> prepare_preview_invoice_data(const DocumentContext& ctx) {
  auto sample = sample_amount_and_number(ctx);
  if (!sample) return sample.error();
  auto items =
      prepare_invoice_render_items(ctx, {sample_line(ctx, sample.value().first, sample.value().second)}, false);
  if (!items) return items.error();
  // Checked before front(), which is undefined on an empty vector.
  if (items.value().empty()) return ServiceError::internal_op("prepare_preview_invoice_data", "returned no items");
  return std::move(items.value().front());
}

Checked<GenerateInvoicesResult> preview_invoice(const DocumentContext& ctx) {
  auto sample = sample_amount_and_number(ctx);
  if (!sample) return sample.error();
  const auto line = sample_line(ctx, sample.value().first, sample.value().second);
  // The sample goes straight to the template with `final` false, past the issuing loop of
  // generate_invoices, so no session is touched.
  auto result = blocking<GenerateInvoicesResult>(
      [&]() { return generate_invoices_from_lines(ctx.app, ctx.settings, ctx.profile, {line}, false, ctx.options); });
  if (!result) {
    TLOG_ERROR(kTarget, "preview_invoice generation failed", {"error", result.error().display()});
    return result;
  }
  if (!result.value().output_files.empty()) {
    auto path = resolve_invoice_absolute_path(ctx.app, result.value().output_files.front());
    auto opened = path ? open_path_with_default_app(ctx.app, path.value()) : Checked<void>(path.error());
    // A preview that cannot be opened is only logged: the file exists and the result still names
    // it.
    if (!opened) TLOG_ERROR(kTarget, "failed to open preview invoice file", {"error", opened.error().display()});
  }
  return result;
}

Checked<std::vector<unsigned char>> decode_pdf_bytes(const std::string& base64) {
  std::vector<unsigned char> bytes;
  try {
    bytes = crypto::base64_decode(base64);
  } catch (const std::exception& e) {
    return ServiceError::internal_op("save_invoice_pdf_decode_base64", e.what());
  }
  // The length is tested first so that memcmp never reads past a short or empty result.
  if (bytes.size() < 5 || std::memcmp(bytes.data(), "%PDF-", 5) != 0) {
    return ServiceError::validation_field("pdfBytes", "is not a PDF document");
  }
  // The limit applies to the decoded bytes and is inclusive: 20,971,520 bytes pass, one more is
  // refused.
  if (bytes.size() > kMaxPdfBytes) return ServiceError::validation_field("pdfBytes", "is larger than 20 MiB");
  return bytes;
}

// Folder and file name are checked before anything is created on disk. The bytes then go to a
// temporary name, and the final name appears only once the document is completely written and,
// where it applies, its number is committed.
Checked<std::string> save_invoice_pdf(const DocumentContext& ctx, const SavePdfRequest& request) {
  const RunWriting writing;
  const fs::path out_dir(request.output_dir);
  // Stays false when the base folder itself cannot be resolved, so that case is refused like a
  // folder outside it. `final` chooses which base is allowed, so a preview cannot be saved among
  // the final invoices.
  bool inside = false;
  if (request.final) {
    auto base = final_base(ctx.app, ctx.settings.output_dir);
    inside = base && path_is_under(out_dir, base.value());
  } else {
    auto base = preview_base(ctx.app);
    inside = base && path_is_under(out_dir, base.value());
  }
  if (!inside) return ServiceError::validation_field("outputDir", "is outside the invoice folders");
  const std::string& name = request.base_filename;
  // Separators, "." and ".." are refused because the name is joined to a folder that was checked
  // on its own. The cast to unsigned matters for accented names: their UTF-8 bytes are 0x80 and
  // above, but a signed char would make them negative and so below 0x20.
  const bool plain = !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!plain) return ServiceError::validation_field("baseFilename", "must be a plain file name");

  try {
    runtime::create_private_directories(out_dir);
  } catch (const std::system_error& e) {
    return ServiceError::from_io_error(e.code().message());
  }
  std::error_code ec;
  // The extension is appended rather than replaced, so a dot in the name survives: "a.b" gives
  // "a.b.pdf".
  fs::path written_path = out_dir / (name + ".pdf");
  // A document that cannot be replaced (read-only, another program's) gets a copy of its own.
  if (fs::exists(written_path, ec) && is_file_locked(written_path)) {
    written_path = out_dir / (name + "_" + copy_timestamp(ctx.options.clock->now()) + ".pdf");
  }
  const bool issues = request.final && request.session_id >= 1;
  // The temporary file sits in the target folder, so the later rename stays within one file
  // system. The two endings also tell the clean-up what it finds: a staged document may have a
  // committed number, a ".tmp" never does.
  const fs::path tmp = issues ? staged_invoice_path(written_path) : fs::path(written_path.string() + ".tmp");
  if (auto failure = write_private_file(tmp, request.pdf)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return ServiceError::from_io_error(*failure);
  }
  if (issues) {
    const std::string location = to_home_relative_path(ctx.app, written_path);
    const std::string prefix = ctx.settings.invoice_prefix;
    const domain::Clock& clock = *ctx.options.clock;
    auto issued = blocking<std::string>([&]() -> Checked<std::string> {
      auto conn = ctx.db.connection();
      // The amount issued is the vault's, not one sent by the page. The file is removed here on
      // failure because issue_refusing_leftovers, which would otherwise do it, is not reached.
      auto amount = read_invoice_amount(*conn, request.session_id);
      if (!amount) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return amount.error();
      }
      // Takes the final path and not `tmp`, since the helper derives the staged name itself.
      return issue_refusing_leftovers(*conn, request.session_id, request.invoice_number, prefix, amount.value(),
                                      location, written_path, clock);
    });
    if (!issued) return issued.error();
  } else {
    // Replaces an existing document of that name in one step, so a reader sees either the old file
    // or the whole new one.
    fs::rename(tmp, written_path, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return ServiceError::from_io_error(ec.message());
    }
  }
  TLOG_INFO(kTarget, "save_invoice_pdf succeeded", {"session_id", request.session_id}, {"path", written_path.string()});
  return written_path.string();
}

std::string extract_invoice_base(std::string_view stem) {
  const std::size_t n = stem.size();
  // The suffix takes 16 bytes: an underscore, 8 digits, an underscore and 6 digits. A stem of
  // exactly 16 is kept whole, since cutting it would leave an empty base.
  if (n <= 16) return std::string(stem);
  const auto lead = static_cast<unsigned char>(stem[n - 16]);
  if ((lead & 0xC0) == 0x80 || stem[n - 16] != '_') return std::string(stem);
  const std::string_view tail = stem.substr(n - 15);
  // The first underscore of the tail must be at index 8 and the rest must be digits; they are not
  // checked as a date. "fact_12_20250131_094500" gives "fact_12", while "fact_12_2025-131_094500"
  // comes back unchanged.
  if (tail.find('_') != 8) return std::string(stem);
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (tail[i] < '0' || tail[i] > '9') return std::string(stem);
  }
  return std::string(stem.substr(0, n - 16));
}

// Works in two passes: first the unreferenced copies beside referenced invoices, then what runs
// left in the invoice folders. The vault is read once at the start, and an error there ends the
// call before any file is touched.
Checked<tolvarek_types::InvoiceCleanupResult> cleanup_orphan_invoices(runtime::AppHandle& app, const db::Database& db,
                                                                      const tolvarek_types::InvoiceSettings& settings,
                                                                      const domain::Clock& clock) {
  struct Stored {
    std::vector<std::string> locations;
    std::string next_number;
  };
  const std::string prefix = settings.invoice_prefix;
  auto stored = with_connection<Stored>(
      "cleanup_orphan_invoices", db, [&prefix, &clock](db::Connection& conn) -> Checked<Stored> {
        Stored out;
        auto stmt = conn.prepare(
            "SELECT invoice_file_path FROM session WHERE invoice_file_path IS NOT NULL AND invoice_file_path != ''");
        while (stmt.step()) {
          if (stmt.column_type(0) == db::Statement::ValueType::Text) out.locations.push_back(stmt.column_text(0));
        }
        const auto when = invoice_numbering::utc_month(clock);
        // If the next number cannot be found, it stays empty, which only switches off the rule on
        // files bearing that number.
        if (auto next = invoice_numbering::peek_invoice_number(conn, prefix, when.year, when.month)) {
          out.next_number = next.value();
        }
        return out;
      });
  if (!stored) return stored.error();
  // The list is walked and the set answers lookups. Paths are normalised here and again when
  // folders are listed, because the comparison is on the path's text: "a/./b.pdf" would not match
  // "a/b.pdf". Locations that do not resolve are skipped.
  std::vector<fs::path> referenced;
  std::set<fs::path> referenced_set;
  for (const auto& s : stored.value().locations) {
    if (auto p = resolve_invoice_absolute_path(app, s)) {
      referenced.push_back(p.value().lexically_normal());
      referenced_set.insert(referenced.back());
    }
  }
  tolvarek_types::InvoiceCleanupResult result;
  auto remove_file = [](const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so links and folders are left alone. The answer is
    // true only when a file really went, which keeps the counts exact.
    return fs::is_regular_file(fs::symlink_status(file, ec)) && fs::remove(file, ec) && !ec;
  };

  // Each folder is listed once and its invoice files grouped by base, so the work grows with
  // the number of files, not with files times references.
  struct FolderEntries {
    std::map<std::string, std::vector<fs::path>> pdf_by_base;
  };
  std::map<fs::path, FolderEntries> listings;
  auto listing = [&](const fs::path& folder) -> const FolderEntries& {
    // The entry is created before the folder is read, so an unreadable folder is remembered as
    // empty and not tried again. References into a map stay valid as other folders are added.
    auto [it, inserted] = listings.try_emplace(folder);
    if (!inserted) return it->second;
    std::error_code ec;
    fs::directory_iterator dir(folder, ec);
    if (ec) return it->second;
    for (; dir != fs::directory_iterator(); dir.increment(ec)) {
      if (ec) break;
      const fs::path entry = dir->path();
      const std::string stem = entry.stem().string();
      if (!stem.empty() && entry.extension() == ".pdf") {
        it->second.pdf_by_base[extract_invoice_base(stem)].push_back(entry.lexically_normal());
      }
    }
    return it->second;
  };
  std::set<std::string> processed;
  std::vector<fs::path> copies;
  for (const auto& file : referenced) {
    if (!file.has_parent_path()) continue;
    const fs::path folder = file.parent_path();
    const std::string base = extract_invoice_base(file.stem().string());
    // Two references with the same folder and base share one listing, so their group is examined
    // once.
    if (!processed.insert(folder.string() + ":" + base).second) continue;
    const FolderEntries& entries = listing(folder);
    if (auto it = entries.pdf_by_base.find(base); it != entries.pdf_by_base.end()) {
      for (const auto& pdf : it->second) {
        if (pdf != file) copies.push_back(pdf);
      }
    }
  }
  for (const auto& c : copies) {
    // Another file of the group may belong to a session too, and then it stays. With "fact_12.pdf"
    // and "fact_12_20250131_094500.pdf" both referenced nothing goes; with one referenced, the
    // other is removed.
    if (referenced_set.count(c) == 0 && remove_file(c)) ++result.invoice_copies;
  }

  // The invoice folders themselves (base, year, month): what a run left there that no session
  // holds. A staged document whose session holds its name was committed just before the run
  // stopped: it takes its name. Any other staged file, and any file bearing the number that
  // will be issued next, would put one number on two documents.
  std::set<fs::path> folders;
  // Folders of referenced files are added separately because they may lie outside the base folder
  // now set. The set merges those found both ways.
  for (const auto& file : referenced) {
    if (file.has_parent_path()) folders.insert(file.parent_path());
  }
  if (auto base = final_base(app, settings.output_dir)) {
    std::error_code ec;
    for (fs::directory_iterator year(base.value(), ec); !ec && year != fs::directory_iterator(); year.increment(ec)) {
      if (!year->is_directory(ec) || year->is_symlink(ec)) continue;
      for (fs::directory_iterator month(year->path(), ec); !ec && month != fs::directory_iterator();
           month.increment(ec)) {
        if (month->is_directory(ec) && !month->is_symlink(ec)) folders.insert(month->path().lexically_normal());
      }
      // The outer loop stops on an error, so one left by an unreadable year folder is cleared for
      // the next year to be visited.
      ec.clear();
    }
  }
  // The closing underscore keeps numbers apart: the stem for 12 is "fact_12_", which "fact_123_"
  // does not start with.
  const std::string next_stem =
      stored.value().next_number.empty() ? std::string() : "fact_" + file_safe_number(stored.value().next_number) + "_";
  const bool run_on = g_runs_writing.load() > 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    // Names are collected before anything is removed or renamed, since a directory iterator need
    // not reflect changes made while it runs.
    std::vector<fs::path> entries;
    for (fs::directory_iterator dir(folder, ec); !ec && dir != fs::directory_iterator(); dir.increment(ec)) {
      entries.push_back(dir->path().lexically_normal());
    }
    for (const auto& entry : entries) {
      const std::string name = entry.filename().string();
      if (!name.starts_with("fact_") || referenced_set.count(entry) != 0) continue;
      // Filled templates go even while a run is on; the test of `run_on` comes after this one and
      // shields the other kinds.
      if (name.ends_with(".fodt")) {
        if (remove_file(entry)) ++result.template_files;
      } else if (run_on) {
        continue;
      } else if (name.ends_with(std::string(".pdf") + std::string(kStagedSuffix))) {
        // Cutting the staged suffix gives back the name that the session would hold if its number
        // had been committed.
        const fs::path final_path = entry.parent_path() / name.substr(0, name.size() - kStagedSuffix.size());
        std::error_code missing;
        // The target is looked at without following links, so even a broken link counts as present
        // and is not replaced. If the final document already exists, the staged one is surplus and
        // is removed below.
        if (referenced_set.count(final_path) != 0 && !fs::exists(fs::symlink_status(final_path, missing))) {
          // A failed renaming leaves the file in place for the next clean-up, because it is the
          // document of a committed number.
          if (!publish_staged_invoice(final_path)) continue;
          TLOG_INFO(kTarget, "cleanup_orphan_invoices: committed invoice given its name");
        } else if (remove_file(entry)) {
          ++result.unissued_files;
        }
      } else if (name.ends_with(".pdf.tmp") ||
                 (!next_stem.empty() && name.starts_with(next_stem) && name.ends_with(".pdf"))) {
        if (remove_file(entry)) ++result.unissued_files;
      }
    }
  }
  // Documents that were given their name are not counted, as nothing was deleted.
  result.deleted_count = result.template_files + result.invoice_copies + result.unissued_files;
  if (result.deleted_count > 0)
    TLOG_INFO(kTarget, "cleanup_orphan_invoices: fichiers orphelins supprimés", {"deleted_count", result.deleted_count},
              {"template_files", result.template_files}, {"invoice_copies", result.invoice_copies},
              {"unissued_files", result.unissued_files});
  return result;
}

}  // namespace tolvarek_desktop::services::invoice_generation
