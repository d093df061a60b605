/*
 * Runs the GTK application: it owns the web context, the windows and the shared backend state and
 * links GTK's signals to them. run may start loading the page, then enters the event loop; the
 * first command line reaches on_first_launch, which registers the plug-ins, makes the window and
 * runs the setup, and later ones reach on_second_launch. A window is a ShellWindow record made by
 * start_page and completed by create_window; forget_window removes it. Windows and menus belong to
 * the main thread, and quit saves the geometry before it ends the loop.
 */
#include "shell/gtk_shell.h"

#include <glib-unix.h>

#include <chrono>
#include <cstdio>

#include "build_info.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "runtime/thread_pool.h"
#include "services/account/entry.h"
#include "shell/gtk_app_handle.h"
#include "shell/main_thread.h"
#include "shell/menu_events.h"
#include "shell/native_menu.h"
#include "shell/plugins/builtin_plugins.h"
#include "shell/plugins/process_restart.h"
#include "shell/plugins/updater_plugin.h"
#include "shell/startup_env.h"
#include "shell/web_context.h"

namespace tolvarek_desktop::shell {

// One window and its web view. window, box and menu_bar stay null while start_page's result waits
// for create_window. Signal handlers hold the record's address, so it lives behind a unique_ptr:
// moving the owner from early_page_ into windows_ leaves that address unchanged. geometry is the
// last known placement, and save_source is the pending save timer, 0 when there is none.
struct GtkShell::ShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  GtkBox* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  WebKitWebView* view = nullptr;
  WindowGeometry geometry;
  guint save_source = 0;
};

namespace {

constexpr guint kStateSaveDelayMs = 500;
// The message the page posts once its first form is drawn (see on_first_form_message).
constexpr const char* kFirstFormHandler = "tolvarekFirstForm";

std::chrono::steady_clock::time_point process_start() {
  // Set by the first call and returned by later ones, so note_process_start has to run early for
  // the elapsed times to count from the start.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

// "about:blank" gives "about"; a null address or one without a colon gives an empty text.
std::string scheme_of(const char* uri) {
  std::string_view u = uri ? uri : "";
  auto colon = u.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(u.substr(0, colon));
}

bool point_on_a_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // The right and lower edges are outside: a monitor at x 0 with width 1920 covers 0 to 1919,
    // and 1920 belongs to the one beside it.
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) return true;
  }
  return false;
}

}  // namespace

// GTK and WebKit signal handlers, with access to the shell's insides.
struct ShellCallbacks {
  using W = GtkShell::ShellWindow;

  // GApplication brings the command lines of later launches to the running instance, and launched_
  // tells the first from the rest. With options_.not_unique a process handles its own. The
  // returned 0 is the exit status of the launch that sent the command line.
  static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (!shell->launched_) {
      shell->launched_ = true;
      shell->on_first_launch(args);
    } else {
      shell->on_second_launch(args);
    }
    return 0;
  }

  // Keeps every navigation on the application's own pages. Links, dropped files and scripted
  // navigations elsewhere are refused; external pages open only through the opener plug-in.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<W*>(data);
    // Requests for a new window are refused whatever their address; on_create likewise gives no
    // view to a page that asks for one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default handling, TRUE says it has been taken here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = scheme_of(uri);
    if (url_has_scheme(uri ? uri : "", w->shell->context_.asset_scheme) || scheme == "about") return FALSE;
    // The address itself may come from a note or a patient file: only its scheme is logged.
    TLOG_DEBUG("shell.webview", "navigation refused", {"scheme", scheme});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<W*>(data);
    // A new document has no callbacks yet: the old page's subscriptions are gone.
    if (event == WEBKIT_LOAD_COMMITTED) w->shell->events_.forget_view(w->label);
    if (event == WEBKIT_LOAD_FINISHED && !w->shell->first_paint_logged_) {
      w->shell->first_paint_logged_ = true;
      if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view))) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_after_paint), nullptr);
        // Asking for a paint phase brings a frame even when nothing else needs drawing; the
        // handler takes itself off the clock after that one frame.
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
      }
    }
  }

  // Start-up time as the user sees it: the first frame drawn once the interface has loaded.
  static void on_first_after_paint(GdkFrameClock* clock, gpointer) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_after_paint), nullptr);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start()).count();
    TLOG_INFO("shell", "first paint", {"elapsed_ms", static_cast<std::int64_t>(ms)});
  }

  // The page says so once the first form (the first-run card or the unlock form) has been drawn
  // in one of its frames; the window's next frame shows it.
  static void on_first_form_message(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* w = static_cast<W*>(data);
    // The page may post the message again, after a reload for instance; only the first one is
    // timed.
    if (w->shell->first_form_logged_) return;
    w->shell->first_form_logged_ = true;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w->view))) {
      g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_form_after_paint), nullptr);
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    }
  }

  static void on_first_form_after_paint(GdkFrameClock* clock, gpointer) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_form_after_paint), nullptr);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start()).count();
    TLOG_INFO("shell", "first form", {"elapsed_ms", static_cast<std::int64_t>(ms)});
  }

  // GLib calls this from the event loop, not from inside the signal, so quit may use GTK and write
  // files. Keeping the source means a second signal is handled here as well.
  static gboolean on_terminate_signal(gpointer data) {
    static_cast<GtkShell*>(data)->quit();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
    TLOG_WARN("shell.webview", "web process ended, reloading", {"reason", static_cast<int>(reason)});
    // The reload commits a new document, and on_load_changed then drops the subscriptions of the
    // dead page.
    webkit_web_view_reload(view);
    return FALSE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<W*>(data);
    // Destroying the window leads to forget_window, which frees w, so nothing may use w after this
    // call. The window is null while the view is still an early page.
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<W*>(data);
    // A maximized size is not recorded, so the normal one survives: a window of 1200 by 800 that
    // is then maximized is saved as 1200 by 800 plus the maximized flag.
    if (!w->geometry.maximized) {
      int width = 0, height = 0, x = 0, y = 0;
      gtk_window_get_size(w->window, &width, &height);
      gtk_window_get_position(w->window, &x, &y);
      if (width > 0 && height > 0) {
        w->geometry.width = width;
        w->geometry.height = height;
        w->geometry.x = x;
        w->geometry.y = y;
      }
    }
    w->shell->schedule_state_save(w);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<W*>(data);
    w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->shell->schedule_state_save(w);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<W*>(data);
    // Saves while the window still exists; returning FALSE lets GTK go on to destroy it.
    w->shell->save_state_now(w);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<W*>(data);
    w->shell->forget_window(w);
  }

  static gboolean on_save_timer(gpointer data) {
    auto* w = static_cast<W*>(data);
    // The source ends with this call, so its id is cleared: schedule_state_save can then start a
    // new timer, and save_state_now does not try to remove a dead one.
    w->save_source = 0;
    WindowStateStore* store = &w->shell->window_state_;
    // Label and geometry are copied because the window may be gone when the pool gets to the
    // write. The store is used by address and has to outlive the task.
    std::string label = w->label;
    WindowGeometry geometry = w->geometry;
    runtime::blocking_pool().post([store, label, geometry] {
      if (auto error = store->put(label, geometry))
        TLOG_WARN("shell.window_state", "window state not saved", {"error", *error});
    });
    return G_SOURCE_REMOVE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const PackageInfo& p = shell->context_.package;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationBrowserName);
    webkit_application_info_set_version(info, static_cast<guint64>(p.version_major),
                                        static_cast<guint64>(p.version_minor), static_cast<guint64>(p.version_patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), shell);
  }

  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // The first view the driver asks for is the application's window "main", so the tests drive
    // the real window; further ones get labels of their own.
    std::string label = shell->window_by_label(shell->context_.window.label)
                            ? "automation-" + std::to_string(++shell->automation_windows_)
                            : shell->context_.window.label;
    WebKitWebView* view = shell->create_window(label, true);
    // The new window keeps the application running from here on, so the hold taken in
    // on_first_launch is given back. Released before create_window, it would leave nothing to keep
    // the application alive. Clearing holding_ stops quit from releasing it a second time.
    if (shell->holding_) {
      shell->holding_ = false;
      g_application_release(G_APPLICATION(shell->app_));
    }
    return view;
  }

  static constexpr const char* kAutomationBrowserName = "tolvarek";
};

void note_process_start() { process_start(); }

// assets_, router_ and window_state_ are built from the members context_ and paths_, since the
// parameters have been moved from; these two must therefore be declared before them in the class.
GtkShell::GtkShell(AppContext context, AppPaths paths, SetupHandover handover, ShellOptions options)
    : context_(std::move(context)),
      paths_(std::move(paths)),
      handover_(std::move(handover)),
      options_(options),
      assets_(context_),
      router_(context_.permissions, context_.asset_scheme),
      window_state_(paths_.config_dir + "/" + std::string(kWindowStateFileName)) {
  handle_ = std::make_unique<GtkAppHandle>(*this);
  // The start-up migration asks for a new sign-in before any page listens.
  events_.hold_when_unheard(services::kReauthRequiredEvent);
  // The dispatcher gets a function that loads state_, not a value, because state_ is still empty
  // here and is set at the end of on_first_launch.
  dispatcher_ = std::make_unique<commands::Dispatcher>(
      commands::build_command_registry(), [this] { return state_.load(); }, *handle_);
  bridge_ = std::make_unique<IpcBridge>(*dispatcher_, router_, context_.asset_scheme);
  labels_ = menu::should_use_french_labels() ? &menu::kFrenchLabels : &menu::kEnglishLabels;
}

GtkShell::~GtkShell() {
  if (settings_) g_object_unref(settings_);
  if (web_context_) g_object_unref(web_context_);
  if (app_) g_object_unref(app_);
}

runtime::AppHandle& GtkShell::handle() { return *handle_; }

int GtkShell::run(int argc, char** argv) {
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                    (options_.not_unique ? G_APPLICATION_NON_UNIQUE : 0));
  app_ = gtk_application_new(context_.identifier.c_str(), flags);
  web_windows_ = std::make_unique<WebWindows>(app_);
  g_signal_connect(app_, "command-line", G_CALLBACK(ShellCallbacks::on_command_line), this);
  // The hook just queues the request and reports no error; the restart itself happens below, after
  // quit has saved the windows and the loop has ended.
  set_restart_hook([this]() -> std::optional<std::string> {
    run_on_main([this] {
      restart_requested_ = true;
      quit();
    });
    return std::nullopt;
  });
  // An orderly end on SIGTERM/SIGINT/SIGHUP: window state saved, exit status 0.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, ShellCallbacks::on_terminate_signal, this);
  // Starting the web process is the longest step before the first paint, and registering on the
  // bus the next one: the page starts loading first, so the web process starts meanwhile. Nothing
  // the page asks is handled before the event loop runs, and by then the first launch has
  // registered the plug-ins and set the state up.
  if (options_.start_page_early && !options_.automation) early_page_ = start_page(context_.window.label, false);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  // A return from restart_current_process is treated as a failure, so the text it gives is printed
  // and the process ends with 1.
  if (restart_requested_) {
    std::string error = restart_current_process();
    std::fprintf(stderr, "restart failed: %s\n", error.c_str());
    return 1;
  }
  // A failed setup has put 101 in exit_status_, which takes precedence over the loop's own status.
  return exit_status_.value_or(status);
}

void GtkShell::on_first_launch(const std::vector<std::string>& args) {
  // Recorded before the setup and the event loop's later work, so current_deep_links can already
  // answer when the page first asks.
  if (auto link = deep_link_from_args(args, context_.deep_link_scheme)) record_deep_link(*link);

  ensure_web_context();

  // Plug-ins before any page can call them.
  register_builtin_plugins(router_, *handle_, context_);
  register_native_plugins();

  if (options_.automation) {
    // No window until the driver asks for one; stay alive meanwhile.
    g_application_hold(G_APPLICATION(app_));
    holding_ = true;
  } else {
    create_window(context_.window.label, false);
  }

  SetupShellHooks hooks;
  hooks.start_account = [](const services::AccountService& account, runtime::AppHandle& app) {
    services::AccountService::start(account, app);
  };
  hooks.register_account = [this](const services::AccountService& account) { account_ = account; };
  // No page call can run yet (they are routed only after this returns), so the router may grow.
  hooks.add_updater_plugin = [this]() -> std::optional<std::string> {
    register_updater_plugin(router_, *handle_, context_);
    return std::nullopt;
  };
  // The handover is moved out and reset, so the setup can run once per process; launched_ keeps
  // later command lines from getting here.
  auto result = run_setup_hook(*handle_, std::move(*handover_), hooks);
  handover_.reset();
  if (auto* error = std::get_if<std::string>(&result)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::fflush(stderr);
    // state_ stays empty on this path; the loop is ended and run returns 101.
    exit_status_ = 101;
    quit();
    return;
  }
  state_.store(std::get<std::shared_ptr<AppState>>(result));
}

void GtkShell::ensure_web_context() {
  // Called from start_page and on_first_launch; whichever comes first makes the context and the
  // settings that the views share.
  if (web_context_) return;
  std::string cache_home = paths_.data_dir;
  // The cache goes under XDG_CACHE_HOME when that is absolute, else under .cache in HOME, else
  // into the data directory: with "/c" and the identifier "app" it is "/c/app".
  if (auto cache = runtime::non_empty_text_env("XDG_CACHE_HOME"); cache && cache->front() == '/') {
    cache_home = *cache + "/" + context_.identifier;
  } else if (auto home = runtime::non_empty_text_env("HOME")) {
    cache_home = *home + "/.cache/" + context_.identifier;
  }
  web_context_ = create_web_context(context_, assets_, paths_.data_dir, cache_home, options_.automation);
  if (options_.automation) {
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
  }

  settings_ = webkit_settings_new();
  g_object_ref_sink(settings_);
  webkit_settings_set_enable_developer_extras(settings_, build_info::kDebugBuild);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, build_info::kDebugBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_enable_javascript(settings_, !context_.window.javascript_disabled);
}

void GtkShell::on_second_launch(const std::vector<std::string>& args) {
  if (auto link = deep_link_from_args(args, context_.deep_link_scheme)) {
    record_deep_link(*link);
    // Pages already listening hear of the link here; one that loads later can find it through
    // current_deep_links.
    handle_->emit("deep-link://new-url", nlohmann::json::array({*link}));
  }
  // The window is raised with or without a link. There is none in an automation run before the
  // driver has asked for a view.
  if (GtkWindow* main = window_by_label(context_.window.label)) {
    gtk_window_deiconify(main);
    gtk_window_present(main);
  }
}

void GtkShell::record_deep_link(const std::string& link) {
  std::lock_guard lock(deep_link_mutex_);
  // Replaces the earlier link, so just the latest is kept. The lock allows another thread to read
  // it through current_deep_links, which returns a copy.
  deep_links_ = std::vector<std::string>{link};
}

std::optional<std::vector<std::string>> GtkShell::current_deep_links() const {
  std::lock_guard lock(deep_link_mutex_);
  return deep_links_;
}

// The view of a window to come, already loading the application's page.
std::unique_ptr<GtkShell::ShellWindow> GtkShell::start_page(const std::string& label, bool automation) {
  ensure_web_context();
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow* w = owned.get();
  w->shell = this;
  w->label = label;
  w->view = bridge_->create_view(web_context_, settings_, label, automation);
  // Handlers are connected before the load starts, so none of its signals is missed.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(ShellCallbacks::on_create), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w);
  if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view);
      content && webkit_user_content_manager_register_script_message_handler(content, kFirstFormHandler)) {
    // The part after "::" limits the signal to messages of this one handler.
    g_signal_connect(content, (std::string("script-message-received::") + kFirstFormHandler).c_str(),
                     G_CALLBACK(ShellCallbacks::on_first_form_message), w);
  }
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated), w);
  g_signal_connect(w->view, "close", G_CALLBACK(ShellCallbacks::on_view_close), w);
  webkit_web_view_load_uri(w->view, app_url(context_.asset_scheme, context_.window.url).c_str());
  return owned;
}

WebKitWebView* GtkShell::create_window(const std::string& label, bool automation) {
  const WindowConfig& cfg = context_.window;
  std::unique_ptr<ShellWindow> owned;
  // The page that run started early goes to the first normal window with its label, and moving it
  // out leaves early_page_ empty. An automation view has to be created as such, so it gets a page
  // of its own.
  if (early_page_ && early_page_->label == label && !automation) {
    owned = std::move(early_page_);
  } else {
    owned = start_page(label, automation);
  }
  ShellWindow* w = owned.get();
  w->window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(w->window, cfg.title.c_str());
  gtk_window_set_resizable(w->window, cfg.resizable);
  gtk_window_set_decorated(w->window, cfg.decorations);
  gtk_window_set_deletable(w->window, cfg.closable);
  gtk_window_set_skip_taskbar_hint(w->window, cfg.skip_taskbar);
  gtk_window_set_keep_above(w->window, cfg.always_on_top);
  gtk_window_set_keep_below(w->window, cfg.always_on_bottom);
  gtk_window_set_accept_focus(w->window, cfg.focusable);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(w->window);
  // GTK takes width and height as a pair, so a missing one gets a neutral value: a minimum width
  // of 800 alone becomes 800 by 0, and a maximum width alone leaves the height limit at 32767.
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (cfg.min_width || cfg.min_height) {
      hints.min_width = cfg.min_width.value_or(0);
      hints.min_height = cfg.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      hints.max_width = cfg.max_width.value_or(G_MAXINT16);
      hints.max_height = cfg.max_height.value_or(G_MAXINT16);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  const WindowIcon& icon = context_.window_icon;
  // The pixbuf reads 4 bytes a pixel from rows of width * 4 bytes, so the data must have exactly
  // that size: 32 by 32 needs 4096. Otherwise this icon is not set, as a short buffer would be
  // read past its end.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(w->window, pixbuf);
    // The window keeps its own reference to the pixbuf, and the pixbuf one to the bytes, so ours
    // can go.
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  w->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->box));
  w->menu_bar = make_menu_bar(w);
  gtk_box_pack_start(w->box, w->menu_bar, FALSE, FALSE, 0);

  gtk_box_pack_start(w->box, GTK_WIDGET(w->view), TRUE, TRUE, 0);

  // Done before the handlers below are connected and before the window is shown, so geometry is
  // filled in when the first event reads or changes it.
  restore_state(w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(ShellCallbacks::on_window_state), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), w);

  windows_.push_back(std::move(owned));
  if (cfg.visible) {
    gtk_widget_show_all(GTK_WIDGET(w->window));
    if (cfg.focus) gtk_window_present(w->window);
  }
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return w->view;
}

// Configured values apply until a saved record exists; the record then replaces size, position and
// maximized state together. Fullscreen is taken from the configuration in either case.
void GtkShell::restore_state(ShellWindow* w) {
  const WindowConfig& cfg = context_.window;
  std::optional<WindowGeometry> saved = window_state_.get(w->label);
  WindowGeometry g;
  g.width = cfg.width;
  g.height = cfg.height;
  g.maximized = cfg.maximized;
  if (cfg.x && cfg.y) {
    g.x = cfg.x;
    g.y = cfg.y;
  }
  // With one monitor 1920 wide at x 0, a record at x 2500 loses its position but keeps its size
  // and maximized flag.
  if (saved) {
    g = *saved;
    // A monitor that is gone would leave the window out of sight.
    if (g.x && g.y && !point_on_a_monitor(*g.x, *g.y)) g.x = g.y = std::nullopt;
  }
  w->geometry = g;
  gtk_window_set_default_size(w->window, g.width, g.height);
  if (g.x && g.y) gtk_window_move(w->window, *g.x, *g.y);
  if (g.maximized) gtk_window_maximize(w->window);
  if (cfg.fullscreen) gtk_window_fullscreen(w->window);
}

void GtkShell::schedule_state_save(ShellWindow* w) {
  // A running timer is left alone and not restarted. Changes at 0, 100 and 400 ms give one save at
  // about 500 ms, and it holds the values of the last change because on_save_timer reads geometry
  // when it fires.
  if (w->save_source) return;
  w->save_source = g_timeout_add(kStateSaveDelayMs, ShellCallbacks::on_save_timer, w);
}

void GtkShell::save_state_now(ShellWindow* w) {
  // The pending timer would just write this geometry again. The write below runs on the calling
  // thread, so it is finished before the window or the application goes away.
  if (w->save_source) {
    g_source_remove(w->save_source);
    w->save_source = 0;
  }
  if (auto error = window_state_.put(w->label, w->geometry))
    TLOG_WARN("shell.window_state", "window state not saved", {"error", *error});
}

void GtkShell::forget_window(ShellWindow* w) {
  // The timer holds w and must not fire once the record is freed.
  if (w->save_source) {
    g_source_remove(w->save_source);
    w->save_source = 0;
  }
  // The view and the window outlive this record for a moment while GTK tears them down.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  events_.forget_view(w->label);
  // Frees w, so it comes last; the calls above still need its label, view and window.
  std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
}

// Searches windows_, so an early page that has no window yet is not found.
GtkWindow* GtkShell::window_by_label(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label == label) return w->window;
  }
  return nullptr;
}

// Edit items act on the view of their own window, hence a menu bar is built per window and not
// shared. An action without an editing command is ignored.
GtkWidget* GtkShell::make_menu_bar(ShellWindow* w) {
  auto on_item = [this](const std::string& id) { handle_menu_event(*handle_, id, [this] { quit(); }); };
  auto on_edit = [w](const std::string& action) {
    if (const char* command = editing_command_for(action)) webkit_web_view_execute_editing_command(w->view, command);
  };
  return build_menu_bar(menu::build_windows_linux_menu(*labels_), on_item, on_edit);
}

void GtkShell::install_menu(const menu::MenuLabels& labels) {
  // Just the address is kept, for windows made later, so the labels must outlive the shell, as the
  // built-in tables do.
  labels_ = &labels;
  for (const auto& w : windows_) {
    GtkWidget* old = w->menu_bar;
    w->menu_bar = make_menu_bar(w.get());
    gtk_box_pack_start(w->box, w->menu_bar, FALSE, FALSE, 0);
    // Packing puts the new bar below the page, so it is moved to the top. The old bar is still in
    // the box at this point and is destroyed last.
    gtk_box_reorder_child(w->box, w->menu_bar, 0);
    gtk_widget_show_all(w->menu_bar);
    if (old) gtk_widget_destroy(old);
  }
}

void GtkShell::deliver(const std::vector<EventHub::Delivery>& deliveries) {
  for (const auto& d : deliveries) {
    for (const auto& w : windows_) {
      // A view closed since the deliveries were made matches no window, and its script is dropped.
      if (w->label != d.view_label) continue;
      webkit_web_view_evaluate_javascript(w->view, d.script.c_str(), static_cast<gssize>(d.script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void GtkShell::quit() {
  // Saved here because quitting the application sends the windows no delete event.
  for (const auto& w : windows_) save_state_now(w.get());
  // Gives back the hold of an automation run in which no view was asked for.
  if (holding_) {
    holding_ = false;
    g_application_release(G_APPLICATION(app_));
  }
  g_application_quit(G_APPLICATION(app_));
}

}  // namespace tolvarek_desktop::shell
