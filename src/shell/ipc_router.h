#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/ipc_protocol.h"
#include "shell/plugin_router.h"

namespace tolvarek_desktop::shell {

// Settles one page call exactly once. The first reply is encoded and handed to the sink; later
// ones are ignored; if every copy of the answer is dropped unanswered, the call is rejected rather
// than left waiting forever. The sink may run on any thread.
class ReplyOnce {
 public:
  using Sink = std::function<void(std::string encoded_reply)>;
  static commands::Dispatcher::Answer make(Sink sink);

 private:
  struct State;
};

// Who sent a call.
struct IpcCaller {
  std::string label;     // window / web view label
  std::string page_url;  // the web view's current address
};

// Sends one call where it belongs: "plugin:" names to the plug-in router, every other name to
// the dispatcher. Both take the same path: what answers from memory answers at once on the
// calling thread, what may wait runs on the command pool. Pages that are not on the
// application's scheme get the permission refusal, and unknown commands "Command {} not found".
// Never blocks the calling thread.
void route_ipc_call(IpcRequest request, const IpcCaller& caller, commands::Dispatcher& dispatcher,
                    const PluginRouter& router, std::string_view app_scheme, commands::Dispatcher::Answer answer);

}  // namespace tolvarek_desktop::shell
