// The plug-in commands that need the shell itself: event subscriptions, file dialogs and the
// deep-link query.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/setup_hook.h"
#include "domain/text.h"
#include "shell/event_hub.h"
#include "shell/gtk_shell.h"
#include "shell/main_thread.h"

namespace tolvarek_desktop::shell {

namespace {

using commands::CommandReply;

// Throws on a malformed name. The event handlers call this before they touch the event hub or
// answer, so a refused name leaves no subscription and no emitted event behind.
std::string checked_event_name(const commands::CommandArgs& args) {
  std::string event = args.required<std::string>("event");
  if (!is_valid_event_name(event))
    throw commands::ArgumentError("event", "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  return event;
}

// Extensions are kept as the page sent them, such as "pdf"; extension_pattern turns them into
// globs when the dialog is built.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// `save` follows from which command was called; the other fields come from the page's "options"
// object and keep these defaults when it leaves them out.
struct DialogOptions {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// A missing or null "options" gives the defaults, while a value of the wrong type throws
// ArgumentError instead of being ignored. The same rule holds for each key inside it.
DialogOptions read_dialog_options(const nlohmann::json& args, bool save) {
  DialogOptions o;
  o.save = save;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return o;
  if (!it->is_object()) throw commands::ArgumentError("options", "expected an object");
  const nlohmann::json& opts = *it;
  auto flag = [&](const char* key) {
    auto f = opts.find(key);
    if (f == opts.end() || f->is_null()) return false;
    if (!f->is_boolean()) throw commands::ArgumentError("options", std::string(key) + " must be a boolean");
    return f->get<bool>();
  };
  // Keeps "not given" apart from an empty string; the title then folds both into "", and the
  // default path stays optional.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto f = opts.find(key);
    if (f == opts.end() || f->is_null()) return std::nullopt;
    if (!f->is_string()) throw commands::ArgumentError("options", std::string(key) + " must be a string");
    return f->get<std::string>();
  };
  o.multiple = flag("multiple");
  o.directory = flag("directory");
  o.title = text("title").value_or("");
  o.default_path = text("defaultPath");
  auto filters = opts.find("filters");
  if (filters != opts.end() && !filters->is_null()) {
    if (!filters->is_array()) throw commands::ArgumentError("options", "filters must be a list");
    for (const auto& f : *filters) {
      // The contains tests must come before the lookups: operator[] on a const JSON object has
      // undefined behaviour for a key that is not there.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        throw commands::ArgumentError("options", "each filter needs a name and a list of extensions");
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) throw commands::ArgumentError("options", "extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

// Case-insensitive glob for one extension ("pdf" -> "*.[pP][dD][fF]").
std::string extension_pattern(const std::string& ext) {
  // Both spellings mean "any file", including files without a dot, which "*." plus something would
  // leave out.
  if (ext == "*" || ext.empty()) return "*";
  std::string pattern = "*.";
  // Read as unsigned char because std::isalpha and its relatives are undefined for negative
  // values, which a plain char can hold for non-ASCII bytes. A digit passes unchanged: "mp3"
  // becomes "*.[mM][pP]3".
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character inside brackets stands for itself, so "a?" becomes "*.[aA][?]" and
      // matches only a real question mark.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// State of one open dialog between show_file_dialog, which allocates it, and on_dialog_response,
// which frees it. It also holds the reference to the native dialog, which is no widget and so has
// no parent container to own it.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  DialogOptions options;
  PluginAnswer answer;
};

// Takes ownership of `path` and frees it with g_free; null gives an empty string. File names on
// Linux are arbitrary bytes while JSON text must be UTF-8, hence the conversion before the result
// goes into a reply.
std::string path_text(char* path) {
  std::string text = domain::text::to_text_lossy(path ? path : "");
  g_free(path);
  return text;
}

// Takes ownership of `data`, so it must run only once per dialog. Any response other than accept
// leaves the result null, and the page receives that as a success, not as an error.
void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The reply's shape follows the request, not the number of files chosen: opening with
    // `multiple` gives an array even for one file, everything else a single string.
    if (pending->options.multiple && !pending->options.save) {
      result = nlohmann::json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l; l = l->next) result.push_back(path_text(static_cast<char*>(l->data)));
      // Frees the list cells only; path_text has already freed each string.
      g_slist_free(files);
    } else {
      result = path_text(gtk_file_chooser_get_filename(chooser));
    }
  }
  // Drops the reference taken at creation. `chooser` is the same object, so the file names have to
  // be read before this.
  g_object_unref(pending->dialog);
  pending->answer(CommandReply::success(std::move(result)));
}

// Must run on the GTK main thread. It returns once the dialog is shown, and the answer follows
// from the response handler. `save` takes precedence over `directory` when both are set.
void show_file_dialog(GtkWindow* parent, DialogOptions options, PluginAnswer answer) {
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!options.save) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder is simply opened. For saving, "/home/u/a.txt" need not exist: the dialog
  // starts in "/home/u" with "a.txt" as the suggested name. For opening, a path that does not
  // exist is ignored.
  if (options.default_path && !options.default_path->empty()) {
    const std::string& p = *options.default_path;
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (options.save) {
      gchar* dir = g_path_get_dirname(p.c_str());
      gchar* base = g_path_get_basename(p.c_str());
      // If the folder is missing too, the name is still suggested and GTK picks the starting
      // folder.
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else if (g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  // Filters describe files, so a folder choice gets none.
  if (!options.directory) {
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The options are moved away here, so whatever the dialog needs from them has to be set above.
  auto* pending = new PendingDialog{dialog, std::move(options), std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// The handlers capture `this`, so the shell must outlive every call the router passes to them.
// Errors in arguments leave a handler as exceptions, before it has answered.
void GtkShell::register_native_plugins() {
  // The event verbs and the deep-link query touch only memory: answered at once.
  router_.add(
      "plugin:event|listen",
      [this](const PluginCall& call, PluginAnswer answer) {
        auto args = plugin_args(call);
        std::string event = checked_event_name(args);
        auto handler = args.required<std::int64_t>("handler");
        // The answer goes out before a held event is emitted below; swapping the two would send
        // the event ahead of the reply to the subscription.
        answer(CommandReply::success(events_.listen(call.window_label, event, handler)));
        // An event that went out before anyone listened reaches its first listener now.
        if (auto held = events_.take_held(event)) handle().emit(event, *held);
      },
      PluginRuns::AtOnce);
  router_.add(
      "plugin:event|unlisten",
      [this](const PluginCall& call, PluginAnswer answer) {
        auto args = plugin_args(call);
        std::string event = checked_event_name(args);
        auto id = args.required<std::int64_t>("eventId");
        // Zero and negative numbers are dropped before the cast, which would turn -1 into
        // 18446744073709551615. The page gets the same null reply either way.
        if (id > 0) events_.unlisten(call.window_label, event, static_cast<std::uint64_t>(id));
        answer(CommandReply::success(nullptr));
      },
      PluginRuns::AtOnce);
  router_.add(
      "plugin:event|emit",
      [this](const PluginCall& call, PluginAnswer answer) {
        auto args = plugin_args(call);
        std::string event = checked_event_name(args);
        const nlohmann::json& raw = args.raw();
        // A missing payload is sent as null; the test also keeps operator[] away from an absent
        // key of a const object.
        nlohmann::json payload = raw.contains("payload") ? raw["payload"] : nlohmann::json(nullptr);
        handle().emit(event, payload);
        answer(CommandReply::success(nullptr));
      },
      PluginRuns::AtOnce);
  router_.add(
      "plugin:event|emit_to",
      [this](const PluginCall& call, PluginAnswer answer) {
        auto args = plugin_args(call);
        std::string event = checked_event_name(args);
        const nlohmann::json& raw = args.raw();
        nlohmann::json payload = raw.contains("payload") ? raw["payload"] : nlohmann::json(nullptr);
        // Stays empty when "target" is absent or has another shape; "main" and {"label": "main"}
        // both give the label "main".
        std::optional<std::string> label;
        if (auto t = raw.find("target"); t != raw.end()) {
          if (t->is_string()) {
            label = t->get<std::string>();
          } else if (t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
            label = (*t)["label"].get<std::string>();
          }
        }
        auto deliveries = events_.deliveries(event, payload, label);
        // Deliveries are worked out on the calling thread, but handed over on the main thread. The
        // reply below does not wait for them when the call came from another thread.
        if (!deliveries.empty()) run_on_main([this, deliveries = std::move(deliveries)] { deliver(deliveries); });
        answer(CommandReply::success(nullptr));
      },
      PluginRuns::AtOnce);
  // One handler serves both commands; `save` is captured by value, since the loop variable is gone
  // when a call arrives.
  for (bool save : {false, true}) {
    router_.add(save ? "plugin:dialog|save" : "plugin:dialog|open",
                [this, save](const PluginCall& call, PluginAnswer answer) {
                  // Parsed before the hop to the main thread, so that a bad option throws to the
                  // router and not out of a main loop callback.
                  DialogOptions options = read_dialog_options(plugin_args(call).raw(), save);
                  if (options_.automation_pick_folder && options.directory && !save) {
                    answer(CommandReply::success(*options_.automation_pick_folder));
                    return;
                  }
                  // A preset file is a single value, so it does not stand in for a `multiple`
                  // request, whose reply is a list.
                  if (options_.automation_pick_file && !options.directory && !options.multiple && !save) {
                    answer(CommandReply::success(*options_.automation_pick_file));
                    return;
                  }
                  // Copied because `call` is only a reference and the lambda may run after this
                  // handler has returned.
                  std::string label = call.window_label;
                  run_on_main([this, label, options = std::move(options), answer]() mutable {
                    show_file_dialog(window_by_label(label), std::move(options), std::move(answer));
                  });
                });
  }
  router_.add(
      "plugin:deep-link|get_current",
      [this](const PluginCall&, PluginAnswer answer) {
        // No links at all gives null, which the page can tell from a list.
        auto links = current_deep_links();
        answer(CommandReply::success(links ? nlohmann::json(*links) : nlohmann::json(nullptr)));
      },
      PluginRuns::AtOnce);
}

}  // namespace tolvarek_desktop::shell
