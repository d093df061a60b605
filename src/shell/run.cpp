#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/setup_hook.h"
#include "runtime/app_locale.h"
#include "services/account/entry.h"
#include "shell/app_config.h"
#include "shell/app_paths.h"
#include "shell/glib_log_bridge.h"
#include "shell/gtk_shell.h"
#include "shell/plugins/process_restart.h"
#include "shell/startup_env.h"
#include "telemetry/startup_telemetry.h"

namespace tolvarek_desktop {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ConfigJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->context = shell::build_app_context(shell::builtin_asset_set());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// The configuration is assembled on a thread of its own with a large stack; start-up waits.
shell::AppContext build_context_on_large_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("failed to start the configuration thread: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fail("failed to build the application configuration: " + job.error);
  return std::move(*job.context);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && flag == argv[i]) return true;
  }
  return false;
}

constexpr auto kInstanceQuestionWait = std::chrono::milliseconds(250);

// Whether the bus knows an owner of `name`, the name a running instance of the application holds.
bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The application registers on the session bus before its window opens. The connection it needs
// is opened meanwhile on a thread, while the display and the toolkit start, and the same thread
// asks whether another instance holds the application's name (the answer only decides whether
// the page may start loading before registering; registering still decides who runs). Called
// once nothing changes the environment any more, as the connection reads it. Without a thread,
// registering opens the connection itself and nothing is known of another instance.
std::future<bool> open_session_bus_early(const std::string& app_name) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> known = answer->get_future();
  try {
    std::thread([answer, app_name] {
      // The connection is kept: the application holds it for its whole life anyway.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      answer->set_value(bus && name_has_owner(bus, app_name));
    }).detach();
  } catch (const std::system_error&) {
    answer->set_value(false);
  }
  return known;
}

// A launch that only hands its arguments to a running instance starts no page; a question not
// answered in time counts as no instance (the page then starts early, and registering decides).
bool another_instance_runs(std::future<bool>& known) {
  return known.wait_for(kInstanceQuestionWait) == std::future_status::ready && known.get();
}

// How long the instance that holds the name gets to answer before this launch runs on its own.
constexpr int kInstanceAnswerWaitMs = 3000;

// The object path of the application `id` on the bus, as GApplication derives it.
std::string application_object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  return path;
}

// Whether the instance holding the application's name answers a question its event loop handles
// (a stopped, hung or dying one never does; the hand-over would then wait for nothing and end
// the launch without a window).
bool instance_answers(const std::string& id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, id.c_str(), application_object_path(id).c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.gtk.Application", "Busy"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kInstanceAnswerWaitMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

void run(int argc, char** argv) {
  shell::note_process_start();
  shell::apply_dmabuf_renderer_rule();
  shell::apply_script_engine_rule();
  runtime::init_app_locale_from_env();
  shell::remember_process_arguments(argc, argv);

  // Held until the process ends: the log writer and the crash-report client live here.
  static std::optional<StartupTelemetry> telemetry;
  telemetry.emplace(start_logging_and_crash_reporting());
  shell::install_glib_log_forwarding();

  // The account tokens rest in the desktop's keyring when one answers without a prompt.
  services::install_token_keyring(services::make_secret_service_keyring());

  SetupHandover handover;
  handover.db_path = shell::database_path_from_env();
  handover.account = services::AccountService::from_env();
  handover.account_copy = handover.account;
  handover.log_dir = telemetry->log_dir_text;
  handover.telemetry_consent = telemetry->consent;

  shell::ShellOptions options;
  options.automation = has_flag(argc, argv, "--automation");
  options.automation_pick_folder = shell::automation_pick_folder_from_env(options.automation);
  options.automation_pick_file = shell::automation_pick_file_from_env(options.automation);

  // The toolkit's own reading of the environment (it clears DESKTOP_STARTUP_ID) comes first.
  gtk_parse_args(nullptr, nullptr);
  shell::AppContext context = build_context_on_large_stack();
  std::future<bool> instance_known = open_session_bus_early(context.identifier);

  shell::AppPaths paths = shell::resolve_app_paths(context.identifier).value_or(shell::AppPaths{});

  if (!gtk_init_check(nullptr, nullptr)) fail("failed to build the desktop shell: cannot open the display");
  const bool another = another_instance_runs(instance_known);
  // A name held by an instance that does not answer never stops a start: after a bounded wait
  // this launch is the only instance (the vault's own lock still keeps two off one vault).
  options.not_unique = another && !instance_answers(context.identifier);
  if (options.not_unique) std::fprintf(stderr, "the running instance does not answer; starting on its own\n");
  options.start_page_early = !options.automation && (!another || options.not_unique);

  int status = 0;
  {
    static shell::GtkShell* shell =
        new shell::GtkShell(std::move(context), std::move(paths), std::move(handover), options);
    status = shell->run(argc, argv);
  }

  // Flush the log file and the crash reports, then end without running destructors: a command
  // still waiting on the network must not hold the exit up.
  telemetry.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tolvarek_desktop
