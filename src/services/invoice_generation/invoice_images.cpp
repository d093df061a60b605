/*
 * Recognises an image by its leading bytes and brings it to a format the PDF writer reads. PNG and
 * JPEG pass through undecoded, WebP goes through libwebp, and BMP and GIF go through gdk-pixbuf's
 * loader; both decoders end in a GdkPixbuf that png_of encodes. The Base64 entry point wraps this
 * and falls back to the original text when there is no drawable result.
 */
#include "services/invoice_generation/invoice_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "crypto/encoding.h"
#include "services/invoice_generation/image_frames.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

// The size test runs before memcmp, so short or empty input is simply no match. The length comes
// from strlen, so a signature must not contain a zero byte.
bool starts(std::span<const unsigned char> b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

bool is_png(std::span<const unsigned char> b) { return starts(b, 0, "\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::span<const unsigned char> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
// Bytes 4 to 7 hold the RIFF chunk size, which differs from file to file, so they are skipped.
bool is_webp(std::span<const unsigned char> b) { return starts(b, 0, "RIFF") && starts(b, 8, "WEBP"); }

// The overloads let one deleter serve both the pixbuf and the loader.
struct Unref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
  void operator()(GdkPixbufLoader* l) const { g_object_unref(l); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

Pixbuf decode_webp(std::span<const unsigned char> bytes) {
  int width = 0;
  int height = 0;
  // Four bytes per pixel with no row padding, hence the row stride of width * 4 below.
  std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (rgba == nullptr) return nullptr;
  // The pixbuf owns the decoder's buffer from here on.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, [](guchar* pixels, gpointer) { WebPFree(pixels); },
      nullptr);
  // Without a pixbuf the release callback never runs, so the buffer has to be freed here.
  if (pixbuf == nullptr) WebPFree(rgba);
  return Pixbuf(pixbuf);
}

// BMP and GIF through the loaders that come with gdk-pixbuf itself.
Pixbuf decode_with_loader(std::span<const unsigned char> bytes) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  const bool fed = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  if (error != nullptr) g_clear_error(&error);
  // Closed even when the write failed, because a loader must be closed before its last reference
  // goes. Closing also reports a file that ends too early, so both results count.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  if (error != nullptr) g_clear_error(&error);
  if (!fed || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return nullptr;
  // The loader owns the pixbuf it returns; the extra reference keeps it alive once `loader` is
  // released at the end of this function.
  g_object_ref(pixbuf);
  return Pixbuf(pixbuf);
}

std::optional<std::vector<unsigned char>> png_of(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    if (error != nullptr) g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<unsigned char> out(reinterpret_cast<unsigned char*>(buffer),
                                 reinterpret_cast<unsigned char*>(buffer) + size);
  // The buffer was allocated by GLib and is copied into the vector first, so it goes back through
  // g_free.
  g_free(buffer);
  return out;
}

}  // namespace

std::optional<std::vector<unsigned char>> drawable_image(std::span<const unsigned char> bytes) {
  if (is_png(bytes) || is_jpeg(bytes)) return std::vector<unsigned char>(bytes.begin(), bytes.end());
  const bool bmp = starts(bytes, 0, "BM");
  const bool gif = starts(bytes, 0, "GIF87a") || starts(bytes, 0, "GIF89a");
  Pixbuf pixbuf = is_webp(bytes) ? decode_webp(bytes) : (bmp || gif) ? decode_with_loader(bytes) : nullptr;
  if (!pixbuf) return std::nullopt;
  return png_of(pixbuf.get());
}

// Empty only when image_to_base64 gives nothing.
std::optional<std::string> drawable_image_base64(const std::string& path) {
  auto original = image_to_base64(path);
  if (!original) return std::nullopt;
  const auto bytes = crypto::base64_decode(*original);
  auto drawable = drawable_image(bytes);
  if (!drawable) return original;
  return crypto::base64_encode(*drawable);
}

}  // namespace tolvarek_desktop::services::invoice_generation
