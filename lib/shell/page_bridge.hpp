#pragma once
// The window's bridge to its page: the page's calls come in through WebKit's script
// message handler and go to the router; their answers and the event and channel
// deliveries go out in one order. WebKit runs answers and script calls on different
// paths, so an answer waits until every delivery queued before it has run in the page.
//
// Threads: deliver() and backlog() from any thread, never waiting on the main thread;
// everything else on the main thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "shell/main_queue.hpp"
#include "shell/page_router.hpp"

namespace shell {

class PageBridge {
 public:
  explicit PageBridge(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The view the page runs in; null once it is gone (deliveries are then dropped).
  void set_view(WebKitWebView* view) { view_ = view; }

  // A delivery text for the page's delivery function. Only a queue push: safe under the
  // caller's locks.
  void deliver(std::string text);
  // Deliveries given to the page and not yet run by it.
  std::size_t backlog() const { return backlog_.load(); }

  // A message the page posted, with WebKit's way back. Answered only for the page on the
  // application's own origin, and only for a JSON text; the rest is the router's.
  void take(JSCValue* value, WebKitScriptMessageReply* reply, const PageRouter& router, PageEnd& page);

  // Deliveries one call into the page carries at most.
  static constexpr std::size_t kDeliveriesPerCall = 256;

 private:
  struct ToPage {
    std::string delivery;          // a delivery text, or
    std::function<void()> answer;  // an answer to send
  };
  void to_page(ToPage item);
  void flush();
  static void delivery_ran(GObject* view, GAsyncResult* result, gpointer self);

  std::shared_ptr<MainQueue> queue_;
  WebKitWebView* view_ = nullptr;
  std::deque<ToPage> to_page_;
  int deliveries_running_ = 0;  // calls into the page, at most one
  std::size_t in_call_ = 0;     // deliveries the running call carries
  std::atomic<std::size_t> backlog_{0};
};

}  // namespace shell
