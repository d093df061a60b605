// The one GLib call of the file helpers lives apart, so that the fuzz targets, built without GLib,
// keep compiling file_io.
#include <glib.h>

#include "runtime/file_io.h"

namespace tolvarek_desktop::runtime {

namespace fs = std::filesystem;

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace tolvarek_desktop::runtime
