// The browser tests' back end: the program's own setup, dispatcher and event pumps on a
// real AppState in a data directory of the test's, behind the shipped page served on
// 127.0.0.1. Usage: zarvo_test_host --data-home DIR (DIR stands for XDG_DATA_HOME; the
// application's files go into DIR/vir.erarurud.eza). The keychain is never asked: the
// master key comes from the fallback key file. Control lines on stdin (control.hpp);
// the end of stdin stops every server connection and ends the host.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_config.hpp"
#include "app/embedded_assets.hpp"
#include "app/runtime_size.hpp"
#include "app/setup_app.hpp"
#include "control.hpp"
#include "host_shell.hpp"
#include "http/server.hpp"
#include "page_server.hpp"
#include "rt/heap_memory.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "shell/extensions.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Connections to the page's origin, cut all at once when the host stops.
class Listener {
 public:
  Listener(rt::Runtime& runtime, e2e_host::PageServer server) : runtime_(runtime), acceptor_(runtime.executor()) {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    server.authority = "127.0.0.1:" + std::to_string(port_);
    handler_ = server;
  }

  std::uint16_t port() const { return port_; }

  void start() {
    accept_ = rt::spawn(runtime_.executor(), [this]() -> awaitable<void> {
      for (;;) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        auto serve = [handler = handler_, limits = limits(),
                      s = std::make_shared<asio::ip::tcp::socket>(std::move(socket))]() -> awaitable<void> {
          co_await http::serve_connection(std::move(*s), handler, limits);
        };
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [](const rt::AbortHandle& h) { return h.is_finished(); });
        connections_.push_back(rt::spawn(runtime_.executor(), std::move(serve)));
      }
    });
  }

  void stop() {
    accept_.abort();
    accept_.wait();
    std::vector<rt::AbortHandle> open;
    {
      std::lock_guard lock(mutex_);
      open.swap(connections_);
    }
    for (auto& h : open) h.abort();
    for (auto& h : open) h.wait();
  }

 private:
  // A page message may carry a large snapshot; the window takes any size.
  static http::ServerLimits limits() {
    http::ServerLimits l;
    l.max_body_bytes = 64 * 1024 * 1024;
    return l;
  }

  rt::Runtime& runtime_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  http::RequestHandler handler_;
  rt::AbortHandle accept_;
  std::mutex mutex_;
  std::vector<rt::AbortHandle> connections_;
};

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_home;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--data-home") == 0) data_home = argv[i + 1];
  if (data_home.empty() || data_home.front() != '/') {
    std::fputs("usage: zarvo_test_host --data-home ABSOLUTE_DIR\n", stderr);
    return 2;
  }
  // The program finds its directory through XDG_DATA_HOME; no session bus means no
  // keychain, so the master key comes from the fallback file as on a desktop without one.
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-test-host-bus", 1);

  (void)rt::keep_freed_heap_memory(app::kHeapLargestFromHeap, app::kHeapKeptFree);
  rt::Runtime runtime(app::kRuntimeWorkers, app::kRuntimeBlockingThreads, app::kRuntimeAnswerSpin);
  auto pages = std::make_shared<e2e_host::PageSessions>();
  auto records = std::make_shared<e2e_host::HostRecords>();
  auto updater = std::make_shared<e2e_host::ScriptedUpdater>();
  auto handle = std::make_shared<e2e_host::HostAppHandle>(pages, records);

  auto built = app::setup_app(runtime, handle);
  if (!built) {
    jsonio::ordered_json failed;
    failed["error"] = "Failed to setup app: error encountered during setup hook: " + built.error();
    print_line(jsonio::dump_compact(failed));
    runtime.shutdown();
    return 1;
  }
  app::DispatchContext context{built->state, handle, runtime.executor(), built->order};
  auto shell = std::make_shared<e2e_host::HostShell>(app::fixed_config(false), context, records, updater);
  auto main_thread = std::make_shared<e2e_host::MainThread>();

  Listener listener(runtime, e2e_host::PageServer{pages, shell, main_thread, {}});
  listener.start();

  jsonio::ordered_json hello;
  hello["url"] = "http://127.0.0.1:" + std::to_string(listener.port());
  hello["page"] = shell->config().window.page;
  auto dir = app::app_data_dir();
  hello["dataDir"] = dir ? dir->string() : std::string();
  hello["assets"] = jsonio::ordered_json::array();
  for (const auto& asset : app::embedded_assets().assets) hello["assets"].push_back(std::string(asset.path));
  // The scripts the window adds to its page (the opener's link handling), for the driver
  // to add the same way.
  hello["pageScripts"] = jsonio::ordered_json::array({std::string(shell::opener_page_script())});
  print_line(jsonio::dump_compact(hello));

  const e2e_host::Control control{records, updater};
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) print_line(control.answer(line));

  // As the program ends: no page any more, every server connection stopped (children
  // reaped), then the runtime.
  pages->retire_all();
  listener.stop();
  main_thread->stop();
  runtime.block_on(built->state->mcp.shutdown());
  runtime.shutdown();
  return 0;
}
