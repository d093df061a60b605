/*
 * Decides where a parsed call runs and how its single reply gets back. route_ipc_call first checks
 * the caller's address, then gives plug-in commands to the PluginRouter, directly or on the
 * command pool, and other commands to the Dispatcher. The answer it passes along is expected to
 * come from ReplyOnce, whose copies share one State.
 */
#include "shell/ipc_router.h"

#include <mutex>

#include "runtime/thread_pool.h"
#include "shell/permissions.h"

namespace tolvarek_desktop::shell {

struct ReplyOnce::State {
  Sink sink;
  std::atomic<bool> done{false};

  void send(const commands::CommandReply& reply) {
    // The exchange is one atomic step, so when two threads answer together only the first reaches
    // the sink.
    if (done.exchange(true)) return;
    sink(encode_ipc_reply(reply));
  }
  // Runs when the last copy of the answer goes, on whichever thread that happens, so the page's
  // promise does not wait forever on a handler that never replied.
  ~State() {
    if (!done.load())
      sink(encode_ipc_reply(commands::CommandReply::failure_text("the call was dropped without an answer")));
  }
};

commands::Dispatcher::Answer ReplyOnce::make(Sink sink) {
  auto state = std::make_shared<State>();
  state->sink = std::move(sink);
  return [state](commands::CommandReply reply) { state->send(reply); };
}

void route_ipc_call(IpcRequest request, const IpcCaller& caller, commands::Dispatcher& dispatcher,
                    const PluginRouter& router, std::string_view app_scheme, commands::Dispatcher::Answer answer) {
  if (!is_local_origin(caller.page_url, app_scheme)) {
    answer(commands::CommandReply::failure_text(acl_refusal_text(request.cmd)));
    return;
  }
  if (request.cmd.starts_with("plugin:")) {
    PluginCall call;
    call.command = std::move(request.cmd);
    call.args = std::move(request.args);
    call.window_label = caller.label;
    call.webview_label = caller.label;
    call.page_url = caller.page_url;
    if (!router.runs_on_command_pool(call.command)) {
      router.handle(call, std::move(answer));
      return;
    }
    // The queued job and the refusal below both need the answer. The job also takes call with it,
    // so name is copied first. router is captured by reference and must outlive the job.
    auto shared = std::make_shared<commands::Dispatcher::Answer>(std::move(answer));
    const std::string name = call.command;
    // Called on the GTK main thread: hand over without waiting; a full queue answers at once.
    bool queued =
        runtime::command_pool().try_post([&router, call = std::move(call), shared] { router.handle(call, *shared); });
    if (!queued) (*shared)(commands::CommandReply::failure_text(commands::Dispatcher::busy_text(name)));
    return;
  }
  const std::string name = request.cmd;
  auto shared = std::make_shared<commands::Dispatcher::Answer>(std::move(answer));
  // A false result is answered here as an unknown command, which is why the answer is shared with
  // the callback instead of moved into it.
  if (!dispatcher.dispatch(name, std::move(request.args),
                           [shared](commands::CommandReply r) { (*shared)(std::move(r)); })) {
    (*shared)(commands::CommandReply::failure_text(commands::Dispatcher::not_found_text(name)));
  }
}

}  // namespace tolvarek_desktop::shell
