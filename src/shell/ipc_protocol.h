#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "commands/dispatcher.h"

namespace tolvarek_desktop::shell {

// Name of the WebKit script-message handler the page posts to.
inline constexpr const char* kIpcHandlerName = "tolvarek";

// One call from the page: the text {"cmd": "<name>", "args": <value>}.
struct IpcRequest {
  std::string cmd;
  nlohmann::json args;
};

// The request, or the text to reject the call with.
std::variant<IpcRequest, std::string> parse_ipc_request(std::string_view text);

// The reply text the page's promise receives: {"ok": true, "value": ...} or
// {"ok": false, "error": ...}; the bridge script resolves with the value or rejects with the error
// exactly as the handler gave it. Text that is not valid UTF-8 is replaced, never thrown on.
std::string encode_ipc_reply(const commands::CommandReply& reply);

// The user script injected into every page of the application before its own scripts run. It
// defines window.__TOLVAREK__:
//   invoke(cmd, args)        -> Promise of the command's JSON result; rejects with its error value
//   listen(event, handler)   -> Promise of an unlisten function; the handler gets {event, id, payload}
//   registerCallback(fn)     -> callback id for "plugin:event|listen" {event, target, handler}
//   unregisterCallback(id)
//   __deliver(message)       -> used by the native side to hand events over
const std::string& bridge_user_script();

}  // namespace tolvarek_desktop::shell
