#include "shell/page_bridge.hpp"

#include <utility>

#include "jsonio/write.hpp"
#include "shell/callback_guard.hpp"
#include "shell/navigation_policy.hpp"

namespace shell {

void PageBridge::deliver(std::string text) {
  ++backlog_;
  queue_->post([this, t = std::move(text)]() mutable { to_page({std::move(t), nullptr}); });
}

void PageBridge::to_page(ToPage item) {
  to_page_.push_back(std::move(item));
  flush();
}

void PageBridge::flush() {
  // One call into the page at a time, carrying what is queued up to the next answer: calls
  // started without waiting for the page piled up in the web process when events came faster
  // than the page ran them.
  while (!to_page_.empty() && deliveries_running_ == 0) {
    if (to_page_.front().answer) {
      auto answer = std::move(to_page_.front().answer);
      to_page_.pop_front();
      answer();
      continue;
    }
    // The texts go in as one argument, a JSON array of them, never into the script's source.
    std::string texts = "[";
    std::size_t count = 0;
    while (!to_page_.empty() && !to_page_.front().answer && count < kDeliveriesPerCall) {
      if (count > 0) texts += ',';
      jsonio::append_json_string(texts, to_page_.front().delivery);
      to_page_.pop_front();
      ++count;
    }
    texts += ']';
    if (!view_) {
      backlog_ -= count;
      continue;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "texts", g_variant_new_string(texts.c_str()));
    // WebKit takes its own reference and leaves the floating one to us.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    ++deliveries_running_;
    in_call_ = count;
    webkit_web_view_call_async_javascript_function(
        view_,
        "if (typeof window.__zarvo_deliver === 'function')"
        " for (const text of JSON.parse(texts)) { try { window.__zarvo_deliver(text); } catch (e) {} }",
        -1, arguments, nullptr, nullptr, nullptr, &PageBridge::delivery_ran, this);
    g_variant_unref(arguments);
  }
}

void PageBridge::delivery_ran(GObject* view, GAsyncResult* result, gpointer self) {
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // a page that is reloading: the deliveries are lost
    auto* bridge = static_cast<PageBridge*>(self);
    --bridge->deliveries_running_;
    bridge->backlog_ -= std::exchange(bridge->in_call_, 0);
    bridge->flush();
  });
}

void PageBridge::take(JSCValue* value, WebKitScriptMessageReply* raw_reply, const PageRouter& router, PageEnd& page) {
  webkit_script_message_reply_ref(raw_reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  std::weak_ptr<MainQueue> queue = queue_;
  // Answers join the deliveries' queue on the main thread (see flush).
  auto send_answer = [raw_reply, js](bool ok, const std::string& text) {
    if (ok) {
      JSCValue* answer = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(raw_reply, answer);
      g_object_unref(answer);
    } else {
      webkit_script_message_reply_return_error_message(raw_reply, text.c_str());
    }
    webkit_script_message_reply_unref(raw_reply);
    g_object_unref(js);
  };
  // A reply can outlive the window (its task ends after the runtime stopped): it reaches
  // this bridge only while the queue is there.
  auto reply = std::make_shared<Reply>([this, queue, send_answer](bool ok, std::string text) {
    auto q = queue.lock();
    if (!q) return;
    q->post([this, send_answer, ok, t = std::move(text)] { to_page({{}, [send_answer, ok, t] { send_answer(ok, t); }}); });
  });

  if (!in_page_origin(view_ ? webkit_web_view_get_uri(view_) : nullptr)) {
    reply->reject("calls are only answered for the application's own page");
    return;
  }
  if (!jsc_value_is_string(value)) {
    reply->reject("invalid page message: expected a JSON text");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  router.route_message(page, message, reply);
}

}  // namespace shell
