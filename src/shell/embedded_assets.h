#pragma once

#include <cstddef>

namespace tolvarek_desktop::shell {

// One file of the built interface, Brotli-compressed at build time.
struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

// Defined in the generated source of the tolvarek_ui_assets library.
const EmbeddedFile* embedded_files();
std::size_t embedded_file_count();

}  // namespace tolvarek_desktop::shell
