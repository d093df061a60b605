#pragma once

#include <cstddef>

namespace tolvarek_desktop::shell {

// One file of the built interface, Brotli-compressed at build time.
struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

// Hashes ("'sha256-<base64>'") of the inline scripts of one HTML page.
struct EmbeddedPageHashes {
  const char* path;  // key of the page, "/index.html"
  const char* const* hashes;
  std::size_t count;
};

// Defined in the generated source of the tolvarek_ui_assets library. Files are sorted by path.
const EmbeddedFile* embedded_files();
std::size_t embedded_file_count();

// One hash per script file of the table, in the table's order.
const char* const* embedded_global_script_hashes();
std::size_t embedded_global_script_hash_count();

// One entry per HTML page (possibly with no hash).
const EmbeddedPageHashes* embedded_page_hashes();
std::size_t embedded_page_hash_count();

}  // namespace tolvarek_desktop::shell
