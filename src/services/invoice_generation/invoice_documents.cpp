#include "services/invoice_generation/invoice_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void keep_first_only(std::vector<std::string>& warnings) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& w : warnings) {
    const bool once = w == "logo_path_unavailable" || w == "signature_path_unavailable" || w == "invoice_render_failed";
    if (once && !seen.insert(w).second) continue;
    out.push_back(std::move(w));
  }
  warnings = std::move(out);
}

// False when the desktop could not open what was produced (no application for it, no file manager).
bool open_result(const DocumentContext& ctx, const GenerateInvoicesResult& result) {
  if (result.output_files.empty()) return true;
  if (result.output_files.size() == 1) {
    auto path = resolve_invoice_absolute_path(ctx.app, result.output_files.front());
    auto opened = path ? open_path_with_default_app(ctx.app, path.value()) : Checked<void>(path.error());
    if (!opened) TLOG_ERROR(kTarget, "failed to open generated invoice file", {"error", opened.error().message()});
    return opened.ok();
  }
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
  line.session_date =
      domain::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                     std::chrono::floor<std::chrono::seconds>(ctx.options.clock->now())),
                                 "+00:00");
  line.label = "Séance de suivi";
  line.patient_first_name = "Patient";
  line.patient_last_name = "Fictif";
  line.invoice_number = std::move(number);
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

}  // namespace

Checked<GenerateInvoicesResult> generate_invoices(const DocumentContext& ctx,
                                                  const std::vector<std::int64_t>& session_ids, bool final,
                                                  const std::string& request_id) {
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
  if (!locate_libreoffice()) return ServiceError::internal_op("generate_invoices", kOfficeNotInstalled);

  GenerateInvoicesResult result;
  for (const auto& line : lines.value()) {
    if (ctx.stop_requested && ctx.stop_requested()) {
      TLOG_WARN(kTarget, "generate_invoices: the vault is closing, remaining sessions left without invoice",
                {"request_id", request_id}, {"session_id", line.session_id});
      result.warnings.emplace_back("invoice_render_failed");
      break;
    }
    auto produced = blocking<GenerateInvoicesResult>([&]() -> Checked<GenerateInvoicesResult> {
      auto conn = ctx.db.connection();
      auto number = resolve_invoice_number(*conn, line.stored_invoice_number, prefix, clock);
      if (!number) return number.error();
      InvoiceLineContext current = line;
      current.invoice_number = number.value();
      auto doc = generate_invoices_from_lines(ctx.app, ctx.settings, ctx.profile, {current}, final, ctx.options);
      if (!doc) return doc.error();
      if (doc.value().output_files.empty()) {
        return ServiceError::internal_op("generate_invoices",
                                         "no PDF produced for session " + std::to_string(line.session_id));
      }
      if (final) {
        const std::string location = to_home_relative_path(ctx.app, doc.value().output_files.front());
        auto issued =
            issue_invoice(*conn, line.session_id, current.invoice_number, prefix, line.amount, location, clock);
        if (!issued) return issued.error();
      }
      return doc;
    });
    if (!produced) {
      TLOG_ERROR(kTarget, "generate_invoices: session failed, continuing with remaining sessions",
                 {"request_id", request_id}, {"session_id", line.session_id}, {"error", produced.error().display()});
      result.warnings.emplace_back("invoice_render_failed");
      continue;
    }
    result.output_files.push_back(produced.value().output_files.front());
    result.invoice_numbers.push_back(produced.value().invoice_numbers.front());
    for (auto& w : produced.value().warnings) result.warnings.push_back(std::move(w));
  }
  keep_first_only(result.warnings);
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

Checked<std::vector<InvoiceRenderItem>> prepare_invoice_render_items(const DocumentContext& ctx,
                                                                     const std::vector<InvoiceLineContext>& lines,
                                                                     bool final) {
  const auto now = ctx.options.clock->now();
  std::optional<std::string> logo;
  std::optional<std::string> signature;
  if (auto path = resolve_existing_absolute_path(ctx.settings.logo_path)) logo = drawable_image_base64(*path);
  if (auto path = resolve_existing_absolute_path(ctx.settings.signature_path)) signature = drawable_image_base64(*path);
  std::vector<InvoiceRenderItem> items;
  for (const auto& line : lines) {
    auto dir = resolve_output_dir_for_line(ctx.app, final, now, line.session_date, ctx.settings.output_dir);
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
    item.motif = line.label;
    item.session_date = v["date"];
    item.price_ht = v["price_ht"];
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
  if (items.value().empty()) return ServiceError::internal_op("prepare_preview_invoice_data", "returned no items");
  return std::move(items.value().front());
}

Checked<GenerateInvoicesResult> preview_invoice(const DocumentContext& ctx) {
  auto sample = sample_amount_and_number(ctx);
  if (!sample) return sample.error();
  const auto line = sample_line(ctx, sample.value().first, sample.value().second);
  auto result = blocking<GenerateInvoicesResult>(
      [&]() { return generate_invoices_from_lines(ctx.app, ctx.settings, ctx.profile, {line}, false, ctx.options); });
  if (!result) {
    TLOG_ERROR(kTarget, "preview_invoice generation failed", {"error", result.error().display()});
    return result;
  }
  if (!result.value().output_files.empty()) {
    auto path = resolve_invoice_absolute_path(ctx.app, result.value().output_files.front());
    auto opened = path ? open_path_with_default_app(ctx.app, path.value()) : Checked<void>(path.error());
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
  if (bytes.size() < 5 || std::memcmp(bytes.data(), "%PDF-", 5) != 0) {
    return ServiceError::validation_field("pdfBytes", "is not a PDF document");
  }
  if (bytes.size() > kMaxPdfBytes) return ServiceError::validation_field("pdfBytes", "is larger than 20 MiB");
  return bytes;
}

Checked<std::string> save_invoice_pdf(const DocumentContext& ctx, const SavePdfRequest& request) {
  const fs::path out_dir(request.output_dir);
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
  const fs::path target = out_dir / (name + ".pdf");
  fs::path tmp = target;
  tmp += ".tmp";
  {
    // Owner only, like every invoice file: a left-over temporary file keeps its old mode otherwise.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ServiceError::from_io_error(std::error_code(errno, std::generic_category()).message());
    if (::fchmod(fd, 0600) != 0) {
      const auto text = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      return ServiceError::from_io_error(text);
    }
    std::size_t written = 0;
    while (written < request.pdf.size()) {
      const ssize_t n = ::write(fd, request.pdf.data() + written, request.pdf.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto text = std::error_code(errno, std::generic_category()).message();
        ::close(fd);
        return ServiceError::from_io_error(text);
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  fs::path written_path = target;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(target, ignored);
    ec.clear();
    fs::rename(tmp, target, ec);
  }
  if (ec) {
    written_path = out_dir / (name + "_" + copy_timestamp(ctx.options.clock->now()) + ".pdf");
    ec.clear();
    fs::rename(tmp, written_path, ec);
    if (ec) return ServiceError::from_io_error(ec.message());
  }
  if (request.final && request.session_id >= 1) {
    const std::string location = to_home_relative_path(ctx.app, written_path);
    const std::string prefix = ctx.settings.invoice_prefix;
    const domain::Clock& clock = *ctx.options.clock;
    auto issued = blocking<std::string>([&]() -> Checked<std::string> {
      auto conn = ctx.db.connection();
      return persist_saved_invoice(*conn, request.session_id, request.invoice_number, prefix, location, clock);
    });
    if (!issued) return issued.error();
  }
  TLOG_INFO(kTarget, "save_invoice_pdf succeeded", {"session_id", request.session_id}, {"path", written_path.string()});
  return written_path.string();
}

std::string extract_invoice_base(std::string_view stem) {
  const std::size_t n = stem.size();
  if (n <= 16) return std::string(stem);
  const auto lead = static_cast<unsigned char>(stem[n - 16]);
  if ((lead & 0xC0) == 0x80 || stem[n - 16] != '_') return std::string(stem);
  const std::string_view tail = stem.substr(n - 15);
  if (tail.find('_') != 8) return std::string(stem);
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (tail[i] < '0' || tail[i] > '9') return std::string(stem);
  }
  return std::string(stem.substr(0, n - 16));
}

Checked<std::uint32_t> cleanup_orphan_invoices(runtime::AppHandle& app, const db::Database& db) {
  auto stored = with_connection<std::vector<std::string>>(
      "cleanup_orphan_invoices", db, [](db::Connection& conn) -> Checked<std::vector<std::string>> {
        auto stmt = conn.prepare(
            "SELECT invoice_file_path FROM session WHERE invoice_file_path IS NOT NULL AND invoice_file_path != ''");
        std::vector<std::string> out;
        while (stmt.step()) {
          if (stmt.column_type(0) == db::Statement::ValueType::Text) out.push_back(stmt.column_text(0));
        }
        return out;
      });
  if (!stored) return stored.error();
  std::vector<fs::path> referenced;
  std::set<fs::path> referenced_set;
  for (const auto& s : stored.value()) {
    if (auto p = resolve_invoice_absolute_path(app, s)) {
      referenced.push_back(p.value().lexically_normal());
      referenced_set.insert(referenced.back());
    }
  }
  // Each folder is listed once and its invoice files grouped by base, so the work grows with
  // the number of files, not with files times references.
  struct FolderEntries {
    std::map<std::string, std::vector<fs::path>> pdf_by_base;
    std::map<std::string, std::vector<fs::path>> fodt_by_base;
  };
  std::map<fs::path, FolderEntries> listings;
  auto listing = [&](const fs::path& folder) -> const FolderEntries& {
    auto [it, inserted] = listings.try_emplace(folder);
    if (!inserted) return it->second;
    std::error_code ec;
    fs::directory_iterator dir(folder, ec);
    if (ec) return it->second;
    for (; dir != fs::directory_iterator(); dir.increment(ec)) {
      if (ec) break;
      const fs::path entry = dir->path();
      const std::string ext = entry.extension().string();
      const std::string stem = entry.stem().string();
      if (stem.empty()) continue;
      if (ext == ".pdf") it->second.pdf_by_base[extract_invoice_base(stem)].push_back(entry.lexically_normal());
      if (ext == ".fodt") it->second.fodt_by_base[extract_invoice_base(stem)].push_back(entry.lexically_normal());
    }
    return it->second;
  };
  std::set<std::string> processed;
  std::vector<fs::path> candidates;
  for (const auto& file : referenced) {
    if (!file.has_parent_path()) continue;
    const fs::path folder = file.parent_path();
    const std::string base = extract_invoice_base(file.stem().string());
    if (!processed.insert(folder.string() + ":" + base).second) continue;
    const FolderEntries& entries = listing(folder);
    if (auto it = entries.pdf_by_base.find(base); it != entries.pdf_by_base.end()) {
      for (const auto& pdf : it->second) {
        if (pdf != file) candidates.push_back(pdf);
      }
    }
    if (auto it = entries.fodt_by_base.find(base); it != entries.fodt_by_base.end()) {
      candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
  }
  std::uint32_t deleted = 0;
  for (const auto& c : candidates) {
    if (referenced_set.count(c) != 0) continue;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(c, ec)) && fs::remove(c, ec) && !ec) ++deleted;
  }
  if (deleted > 0)
    TLOG_INFO(kTarget, "cleanup_orphan_invoices: fichiers orphelins supprimés", {"deleted_count", deleted});
  return deleted;
}

}  // namespace tolvarek_desktop::services::invoice_generation
