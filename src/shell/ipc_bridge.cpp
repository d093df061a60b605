/*
 * Connects a web view's page to the backend. create_view equips a content manager with the bridge
 * script, the message handler and a BridgeBinding, then builds the view on it. A posted message
 * enters on_message, which wraps the WebKit reply in a ReplyOnce answer, notes the sender's label
 * and page address, and leaves parsing and routing to a closure. The answer may come from another
 * thread, so reply_sink goes back to the main thread before it touches JavaScript objects.
 */
#include "shell/ipc_bridge.h"

#include "shell/ipc_protocol.h"
#include "shell/ipc_router.h"
#include "shell/main_thread.h"

namespace tolvarek_desktop::shell {

// The reference back to the view is weak because a strong one would close the ownership circle and
// keep view, manager and binding alive for good.
struct BridgeBinding {
  IpcBridge* bridge;
  std::string label;
  GWeakRef view;  // the view owns the content manager that owns this binding

  // GLib tracks a weak reference by its address, so a binding must not be copied or moved once
  // made.
  BridgeBinding(IpcBridge* b, std::string l) : bridge(b), label(std::move(l)) { g_weak_ref_init(&view, nullptr); }
  ~BridgeBinding() { g_weak_ref_clear(&view); }
};

namespace {

// Hands the encoded reply to the page's promise on the main thread.
ReplyOnce::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  // These references keep the reply and its context alive after the signal handler returns. The
  // returned function holds them as raw pointers and releases them when it runs, so it must run
  // exactly once; a second run would release them twice. ReplyOnce ensures this.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return [reply, js](std::string text) {
    run_on_main([reply, js, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  // Made before the type check so that both exits can reply; if the closure below is destroyed
  // without running, the last copy of the answer still sends a failure.
  commands::Dispatcher::Answer answer = ReplyOnce::make(reply_sink(reply, jsc_value_get_context(message)));
  if (!jsc_value_is_string(message)) {
    answer(commands::CommandReply::failure_text("invalid IPC message: not a string"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(message);
  std::string text = raw ? raw : "";
  g_free(raw);
  // Only the page the view shows now may call: its address decides, never the message.
  IpcCaller caller{binding->label, ""};
  // The address is read now, not in the closure, so a navigation in between cannot change whose
  // call this is. If the view is already gone, page_url stays empty and the router judges that.
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&binding->view))) {
    if (const char* uri = webkit_web_view_get_uri(view)) caller.page_url = uri;
    g_object_unref(view);
  }
  IpcBridge* bridge = binding->bridge;
  run_on_main_within_slice([bridge, text = std::move(text), caller = std::move(caller), answer = std::move(answer)] {
    auto parsed = parse_ipc_request(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      answer(commands::CommandReply::failure_text(*error));
      return;
    }
    route_ipc_call(std::move(std::get<IpcRequest>(parsed)), caller, bridge->dispatcher(), bridge->router(),
                   bridge->app_scheme(), answer);
  });
  // TRUE marks the message as handled; the reply itself may follow later.
  return TRUE;
}

}  // namespace

WebKitWebView* IpcBridge::create_view(WebKitWebContext* context, WebKitSettings* settings, const std::string& label,
                                      bool controlled_by_automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge_user_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandlerName, nullptr);

  auto* binding = new BridgeBinding(this, label);
  std::string signal = std::string("script-message-with-reply-received::") + kIpcHandlerName;
  // The signal closure owns the binding and deletes it when the handler is disconnected or the
  // content manager is destroyed.
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), binding,
      [](gpointer p, GClosure*) { delete static_cast<BridgeBinding*>(p); }, GConnectFlags(0));

  // WebKit accepts the content manager and the automation flag only at construction. Script and
  // handler are already in place, so the first page finds them.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_weak_ref_set(&binding->view, view);
  return view;
}

}  // namespace tolvarek_desktop::shell
