#pragma once

namespace tolvarek_desktop::shell {

// Routes GLib's log messages (GTK, WebKit, GLib itself) into the logging pipeline under the
// target "glib", so they pass the same level filter. Before the pipeline is installed they keep
// GLib's default output. Call once, early.
void install_glib_log_forwarding();

}  // namespace tolvarek_desktop::shell
