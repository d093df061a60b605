/*
 * Lets the page check for an update, download it and install it. A check stores the offer as a
 * resource and returns its id; the later steps find the resource by that id and keep the verified
 * release in it, so a download and an installation can be separate calls. Arguments are read on
 * the calling thread, while the work and its answer happen on the blocking pool. The handlers
 * share one UpdaterPlugin, and download progress reaches the page as application events.
 */
#include "shell/plugins/updater_plugin.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"
#include "runtime/thread_pool.h"
#include "shell/plugins/resource_table.h"

namespace tolvarek_desktop::shell {

namespace {

using commands::CommandReply;
using services::updater::DownloadEvent;
using services::updater::UpdateError;
using services::updater::UpdateOffer;
using services::updater::Updater;
using services::updater::VerifiedRelease;

// Progress is sent once this much has gathered: with chunks of 16384, the fourth brings the sum to
// 65536 and triggers one event.
constexpr std::uint64_t kProgressBatch = 64 * 1024;

// The offer is filled in before the resource gets its id and is not changed afterwards;
// `downloaded` is touched only while `busy` is held.
struct UpdateResource {
  UpdateOffer offer;
  std::mutex busy;  // one download or installation at a time
  std::optional<VerifiedRelease> downloaded;
};

struct UpdaterPlugin {
  UpdaterPlugin(Updater u, runtime::AppHandle* a) : updater(std::move(u)), app(a) {}
  Updater updater;
  runtime::AppHandle* app;
  // Which resource ids are updates: the shared table holds untyped objects.
  std::mutex mutex;
  // Weak, so that this map does not keep an update alive after the page has closed its id.
  std::map<std::uint32_t, std::weak_ptr<UpdateResource>> updates;

  std::shared_ptr<UpdateResource> find(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    auto it = updates.find(rid);
    if (it == updates.end()) return nullptr;
    auto update = it->second.lock();
    // A running step may still own an update whose id was closed, so a live pointer is not enough:
    // the shared table must hold this very object under the id.
    if (!update || shared_resources().get(rid).get() != update.get()) {
      updates.erase(it);
      return nullptr;
    }
    return update;
  }

  std::uint32_t add(std::shared_ptr<UpdateResource> update) {
    // The shared table assigns the id, so this comes first. Its lock is released again before
    // `mutex` is taken, whereas `find` takes the table's lock while holding `mutex`; the two are
    // not nested in opposite orders.
    std::uint32_t rid = shared_resources().add(update);
    std::lock_guard lock(mutex);
    // Entries whose update is gone are cleared on each add, which keeps the map from growing with
    // every check.
    std::erase_if(updates, [](const auto& entry) { return entry.second.expired(); });
    updates[rid] = update;
    return rid;
  }
};

// Reads the arguments on the calling thread (the router answers one it cannot read), then runs
// the blocking part on the blocking pool.
template <typename Body>
void run_blocking_call(const PluginCall& call, const PluginAnswer& answer, Body body) {
  // Runs before queueing, so that an ArgumentError still reaches the router's catch. The returned
  // work runs after `call` may be gone and must hold copies of what it needs.
  std::function<CommandReply()> work = body(plugin_args(call));
  // By the time this job runs the router's try block may have been left, so exceptions are turned
  // into an answer here.
  bool queued = runtime::blocking_pool().post([work = std::move(work), answer] {
    try {
      answer(work());
    } catch (const std::exception& e) {
      answer(CommandReply::failure_text(e.what()));
    }
  });
  // A job that was not queued will not answer, and the page would wait forever without this reply.
  if (!queued) answer(CommandReply::failure_text("the application is shutting down"));
}

std::optional<std::int64_t> channel_id(const commands::CommandArgs& args) {
  // Calling find with a key suits an object, which plugin_args guarantees.
  const nlohmann::json& raw = args.raw();
  auto it = raw.find("onEvent");
  if (it == raw.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    // "__CHANNEL__:42" gives 42. At most 18 digits are accepted; the largest such number fits in
    // 64 bits, so stoll cannot overflow, and the other tests leave it nothing it could fail to
    // parse.
    const std::string prefix = "__CHANNEL__:";
    if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size() && text.size() - prefix.size() <= 18 &&
        text.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      return std::stoll(text.substr(prefix.size()));
  }
  throw commands::ArgumentError("onEvent", "expected a channel id");
}

// Hands download events to the page, gathering small progress pieces.
class ProgressChannel {
 public:
  ProgressChannel(runtime::AppHandle* app, std::optional<std::int64_t> id) : app_(app), id_(id) {}

  void operator()(const DownloadEvent& event) {
    // Without a channel the download still runs, but its events are dropped. This also makes the
    // dereference of `id_` in `send` valid.
    if (!id_) return;
    switch (event.kind) {
      case DownloadEvent::Kind::Started:
        // contentLength is null when the size is not known.
        send({{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? nlohmann::json(*event.content_length) : nullptr}}}});
        break;
      case DownloadEvent::Kind::Progress:
        pending_ += event.chunk_length;
        if (pending_ >= kProgressBatch) flush();
        break;
      case DownloadEvent::Kind::Finished:
        // Sends the remainder below the batch size first, so the reported pieces add up to the
        // whole before "Finished".
        flush();
        send({{"event", "Finished"}});
        break;
    }
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  void send(nlohmann::json message) {
    // One event name serves all downloads; the channel id in the payload tells them apart.
    app_->emit(kUpdaterProgressEvent, {{"channel", *id_}, {"message", std::move(message)}});
  }

  runtime::AppHandle* app_;
  std::optional<std::int64_t> id_;
  std::uint64_t pending_ = 0;
};

CommandReply failure(const UpdateError& e) { return CommandReply::failure_text(e.message); }

nlohmann::json descriptor(std::uint32_t rid, const UpdateOffer& offer) {
  return {{"rid", rid},
          {"currentVersion", offer.current_version},
          {"version", offer.version},
          {"date", offer.date ? nlohmann::json(*offer.date) : nullptr},
          {"body", offer.body ? nlohmann::json(*offer.body) : nullptr},
          {"rawJson", offer.raw_json}};
}

std::string busy_text() { return "the update is already being downloaded or installed"; }

}  // namespace

services::updater::UpdaterConfig updater_config_from_context(const AppContext& context) {
  services::updater::UpdaterConfig config;
  config.endpoint = context.update_endpoint;
  config.public_key = context.update_public_key;
  // Values in the plug-in section override the two set above. A missing entry or one of the wrong
  // type leaves the earlier value, and of several endpoints the first is used.
  if (auto section = context.plugin_config.find("updater");
      section != context.plugin_config.end() && section->is_object()) {
    if (auto endpoints = section->find("endpoints");
        endpoints != section->end() && endpoints->is_array() && !endpoints->empty() && (*endpoints)[0].is_string())
      config.endpoint = (*endpoints)[0].get<std::string>();
    if (auto key = section->find("pubkey"); key != section->end() && key->is_string())
      config.public_key = key->get<std::string>();
  }
  config.current_version = context.package.version;
  return config;
}

void register_updater_plugin(PluginRouter& router, runtime::AppHandle& app, const AppContext& context) {
  register_updater_plugin(router, app, updater_config_from_context(context));
}

void register_updater_plugin(PluginRouter& router, runtime::AppHandle& app, services::updater::UpdaterConfig config) {
  // Shared ownership, because several handlers capture the same state and jobs on the pool may
  // still be using it. `app` is held as a plain pointer and has to outlive them.
  auto plugin = std::make_shared<UpdaterPlugin>(Updater(std::move(config)), &app);

  router.add("plugin:updater|check", [plugin](const PluginCall& call, PluginAnswer answer) {
    run_blocking_call(call, answer, [plugin](const commands::CommandArgs&) -> std::function<CommandReply()> {
      return [plugin] {
        auto result = plugin->updater.check();
        if (auto* e = std::get_if<UpdateError>(&result)) return failure(*e);
        auto& offer = std::get<std::optional<UpdateOffer>>(result);
        // No update is a success with null, so the page can tell it from a failed check.
        if (!offer) return CommandReply::success(nullptr);
        auto update = std::make_shared<UpdateResource>();
        update->offer = std::move(*offer);
        std::uint32_t rid = plugin->add(update);
        // The local pointer keeps the offer alive even if the id were closed already.
        return CommandReply::success(descriptor(rid, update->offer));
      };
    });
  });

  // Download, install, or both, of the update `rid`.
  auto add_step = [&](const char* command, bool download, bool install) {
    // The handler outlives add_step and copies its captures. The inner "[&]" is fine because
    // run_blocking_call invokes that lambda before returning; the work it returns copies again,
    // since it runs later.
    router.add(command, [plugin, download, install](const PluginCall& call, PluginAnswer answer) {
      run_blocking_call(call, answer, [&](const commands::CommandArgs& args) -> std::function<CommandReply()> {
        auto rid = args.required<std::uint32_t>("rid");
        std::optional<std::int64_t> channel = download ? channel_id(args) : std::nullopt;
        return [plugin, rid, channel, download, install] {
          // Looked up when the job runs, so an id closed while the job was queued is refused.
          auto update = plugin->find(rid);
          if (!update) return CommandReply::failure_text("resource id " + std::to_string(rid) + " is invalid");
          // Trying the lock answers a second request at once instead of tying up a pool thread for
          // a whole download. `update` is declared first and so destroyed last, which keeps the
          // mutex alive until it is unlocked.
          std::unique_lock lock(update->busy, std::try_to_lock);
          if (!lock.owns_lock()) return CommandReply::failure_text(busy_text());
          if (download) {
            ProgressChannel progress(plugin->app, channel);
            // Passed by reference so that the pending count stays in this one object instead of in
            // copies.
            auto result = plugin->updater.download(update->offer, std::ref(progress));
            if (auto* e = std::get_if<UpdateError>(&result)) return failure(*e);
            // Reached on success alone, so a failed download leaves an earlier release in place.
            update->downloaded.emplace(std::move(std::get<VerifiedRelease>(result)));
          }
          if (install) {
            if (!update->downloaded) return CommandReply::failure_text("the update has not been downloaded");
            if (auto e = plugin->updater.install(*update->downloaded)) return failure(*e);
            // A failed installation returns before this and can be tried again without
            // downloading; after a successful one, another needs a new download.
            update->downloaded.reset();
          }
          return CommandReply::success(nullptr);
        };
      });
    });
  };
  add_step("plugin:updater|download", true, false);
  add_step("plugin:updater|install", false, true);
  add_step("plugin:updater|download_and_install", true, true);
}

}  // namespace tolvarek_desktop::shell
