#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/app_handle.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services::invoice_generation {

// Where a stored invoice file lies: the text of `invoice_file_path` trimmed, joined to the home
// folder when relative (the invoice files store paths relative to it).
Checked<std::filesystem::path> resolve_invoice_absolute_path(const runtime::AppHandle& app, std::string_view stored);

}  // namespace tolvarek_desktop::services::invoice_generation
