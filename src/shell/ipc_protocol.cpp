/*
 * Translates between the JSON text exchanged with the page and the C++ request and reply types,
 * and holds the JavaScript for the page's end. The script's invoke produces what parse_ipc_request
 * reads, and its promise unpacks what encode_ipc_reply writes. Both sides spell out the field
 * names, so renaming one means changing the C++ and the script together.
 */
#include "shell/ipc_protocol.h"

#include "types/json_writer.h"

namespace tolvarek_desktop::shell {

std::variant<IpcRequest, std::string> parse_ipc_request(std::string_view text) {
  // The false turns exceptions off: malformed text gives a discarded value, which is not an object
  // and so fails the next check.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::string("invalid IPC message: not a JSON object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::string("invalid IPC message: missing command name");
  IpcRequest req;
  req.cmd = cmd->get<std::string>();
  auto args = doc.find("args");
  // No arguments and null arguments both mean the empty object.
  req.args = (args == doc.end() || args->is_null()) ? nlohmann::json::object() : std::move(*args);
  return req;
}

std::string encode_ipc_reply(const commands::CommandReply& reply) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["ok"] = reply.ok;
  // One member carries either outcome: with ok false and the value "busy", the text is
  // {"ok":false,"error":"busy"}.
  doc[reply.ok ? "value" : "error"] = reply.value;
  return tolvarek_types::json::compact_text(doc);
}

// Built once, so the reference stays valid until the process ends. The script spells the handler
// as handlers.tolvarek, which must match kIpcHandlerName; without that handler it returns early
// and window.__TOLVAREK__ stays undefined.
const std::string& bridge_user_script() {
  // listen registers its callback before it asks the backend, so an event arriving ahead of the
  // reply still finds it, and removes it if the request fails. deliver reads pairs of callback id
  // and event id: listeners [[3, 17]] calls callback 3 with id 17. It skips unregistered ids and
  // logs a handler that throws, so the others still run.
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__TOLVAREK__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tolvarek;
  if (!channel) return;
  var callbacks = new Map();
  var nextCallback = 1;

  function invoke(cmd, args) {
    var body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(e);
    }
    return channel.postMessage(body).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function registerCallback(fn) {
    var id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var id = registerCallback(handler);
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id }).then(
      function (eventId) {
        var done = false;
        return function unlisten() {
          if (done) return Promise.resolve();
          done = true;
          unregisterCallback(id);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        unregisterCallback(id);
        throw error;
      });
  }

  function deliver(message) {
    var list = message.listeners || [];
    for (var i = 0; i < list.length; i++) {
      var fn = callbacks.get(list[i][0]);
      if (!fn) continue;
      try {
        fn({ event: message.event, id: list[i][1], payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__TOLVAREK__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      registerCallback: registerCallback,
      unregisterCallback: unregisterCallback,
      __deliver: deliver
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";
  return script;
}

}  // namespace tolvarek_desktop::shell
