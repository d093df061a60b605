#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "types/invoice.h"

// Opening invoice files and folders with the desktop's default handler, through the shell's
// opener and the "file://" URIs of runtime::file_uri (so spaces and other characters are encoded).
namespace tolvarek_desktop::services::invoice_generation {

namespace fs = std::filesystem;

// Io "invoice path does not exist on disk: {}" when nothing is there; the opener's failure as
// Io under "open_invoice_file_url" (a file) or "open_folder_url" (anything else).
Checked<void> open_path_with_default_app(runtime::AppHandle& app, const fs::path& path);
// Opens the folder that holds `path` (the path itself when it has no parent).
Checked<void> reveal_in_folder(runtime::AppHandle& app, const fs::path& path);
// The session's stored invoice.
Checked<void> open_invoice_file(runtime::AppHandle& app, const db::Database& db, std::int64_t session_id);
// A path inside the final or preview invoice folders ("[filePath] is outside the invoice folders").
Checked<void> open_file_path(runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
                             std::string_view file_path);
// True when `path` lies in the final base of `settings` or in the preview base.
bool inside_invoice_folders(const runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
                            const fs::path& path, bool allow_preview = true);

}  // namespace tolvarek_desktop::services::invoice_generation
