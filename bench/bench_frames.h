// The frame rule of the start-up and memory benchmarks' windows, the application's own: once
// asked, a line goes to the output after the window's next frame is drawn.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>

namespace tolvarek_bench {

// Prints `line` (a string that outlives the window) after the next frame of `widget`'s window.
inline void log_next_frame(GtkWidget* widget, const char* line) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer text) {
                     std::printf("%s\n", static_cast<const char*>(text));
                     std::fflush(stdout);
                     g_signal_handlers_disconnect_matched(c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, text);
                   }),
                   const_cast<char*>(line));
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

}  // namespace tolvarek_bench
