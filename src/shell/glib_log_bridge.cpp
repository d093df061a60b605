/*
 * Passes GLib's structured log messages to the logging pipeline. install_glib_log_forwarding
 * registers forward as the log writer; forward maps the flags with level_of, drops what the filter
 * refuses and takes the text and domain from the message's fields.
 */
#include "shell/glib_log_bridge.h"

#include <glib.h>

#include <cstring>
#include <string>

#include "logging/log.h"
#include "logging/pipeline.h"

namespace tolvarek_desktop::shell {

namespace {

using logging::Level;

Level level_of(GLogLevelFlags flags) {
  // The flags are a bit mask that may also carry the fatal bit, so they are tested bit by bit,
  // gravest first.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
  return Level::Debug;
}

GLogWriterOutput forward(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  if (!logging::pipeline_installed()) return g_log_writer_default(flags, fields, n_fields, nullptr);
  const Level level = level_of(flags);
  if (!logging::enabled(level, "glib")) return G_LOG_WRITER_HANDLED;
  std::string message, domain;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    auto text = [&] {
      // A negative length marks a NUL-terminated string; otherwise the value is that many bytes
      // and need not end in NUL.
      return f.length < 0 ? std::string(static_cast<const char*>(f.value))
                          : std::string(static_cast<const char*>(f.value), static_cast<size_t>(f.length));
    };
    if (std::strcmp(f.key, "MESSAGE") == 0) message = text();
    else if (std::strcmp(f.key, "GLIB_DOMAIN") == 0) domain = text();
  }
  logging::Fields out;
  if (!domain.empty()) out.emplace_back("domain", domain);
  logging::emit(level, "glib", message, std::move(out));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_forwarding() {
  static bool installed = false;
  // GLib allows its writer function to be set only once.
  if (installed) return;
  installed = true;
  g_log_set_writer_func(forward, nullptr, nullptr);
}

}  // namespace tolvarek_desktop::shell
