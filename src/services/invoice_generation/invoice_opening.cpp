/*
 * Hands invoice files and folders to the desktop's default handler as file URIs. open_invoice_file
 * starts from a session id and reads the stored path from the database, while open_file_path
 * starts from the caller's path and goes on only if it lies in the invoice folders. Both resolve
 * the text to an absolute path and end in open_path_with_default_app, which checks that it exists
 * before calling the opener. reveal_in_folder stands apart and opens the containing folder.
 */
#include "services/invoice_generation/invoice_opening.h"

#include <sys/stat.h>

#include "domain/text.h"
#include "runtime/file_io.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::invoice_generation {

Checked<void> open_path_with_default_app(runtime::AppHandle& app, const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return ServiceError::from_io_error("invoice path does not exist on disk: " + path.string());
  }
  // Used only to label errors. stat follows symbolic links, so a link to a PDF counts as a file.
  const char* operation = S_ISREG(st.st_mode) ? "open_invoice_file_url" : "open_folder_url";
  const std::string uri = runtime::file_uri(path);
  if (uri.empty()) return ServiceError::io_op(operation, "not an absolute path");
  if (auto failure = app.open_url(uri)) return ServiceError::io_op(operation, *failure);
  return {};
}

Checked<void> reveal_in_folder(runtime::AppHandle& app, const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return ServiceError::from_io_error("reveal path does not exist on disk: " + path.string());
  }
  // The root is its own parent, so "/" is opened as it stands.
  const fs::path folder = path.has_parent_path() && path.parent_path() != path ? path.parent_path() : path;
  const std::string uri = runtime::file_uri(folder);
  if (uri.empty()) return ServiceError::io_op("reveal_open_parent", "not an absolute path");
  if (auto failure = app.open_url(uri)) return ServiceError::io_op("reveal_open_parent", *failure);
  return {};
}

bool inside_invoice_folders(const runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
                            const fs::path& path, bool allow_preview) {
  // A final base that cannot be resolved counts as no match, and the preview base is still tried.
  if (auto base = final_base(app, settings.output_dir); base && path_is_under(path, base.value())) return true;
  if (!allow_preview) return false;
  auto preview = preview_base(app);
  return preview && path_is_under(path, preview.value());
}

Checked<void> open_invoice_file(runtime::AppHandle& app, const db::Database& db, std::int64_t session_id) {
  auto stored =
      with_connection<std::string>("open_invoice_file", db, [session_id](db::Connection& conn) -> Checked<std::string> {
        // COALESCE keeps two cases apart: no row gives NotFound, while a NULL path arrives as
        // empty text and fails the validation below.
        auto stmt = conn.prepare("SELECT COALESCE(invoice_file_path, '') FROM session WHERE id = ?1");
        stmt.bind(1, session_id);
        if (!stmt.step()) return ServiceError(ServiceError::Kind::NotFound, "Resource not found");
        return stmt.column_text(0);
      });
  if (!stored) return stored.error();
  if (domain::text::trim(stored.value()).empty()) {
    return ServiceError::validation_field("invoice_file_path", "missing for this session");
  }
  auto path = resolve_invoice_absolute_path(app, stored.value());
  if (!path) return path.error();
  return open_path_with_default_app(app, path.value());
}

Checked<void> open_file_path(runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
                             std::string_view file_path) {
  auto path = resolve_invoice_absolute_path(app, file_path);
  if (!path) return path.error();
  // Checked on the resolved path, so relative text is judged after it has been joined to the home
  // folder.
  if (!inside_invoice_folders(app, settings, path.value())) {
    return ServiceError::validation_field("filePath", "is outside the invoice folders");
  }
  return open_path_with_default_app(app, path.value());
}

}  // namespace tolvarek_desktop::services::invoice_generation
