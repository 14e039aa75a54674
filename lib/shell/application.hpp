#pragma once
// The desktop shell: one GTK window holding one web view that shows the embedded page,
// the bridge that carries the page's calls to the application and its answers back, the
// page's events, and the extensions. Built once per process on the main thread. Its
// parts: the bridge (page_bridge.hpp), the router it hands calls to (page_router.hpp),
// the page's scheme (asset_scheme.hpp), the view's guards (view_guard.hpp) and one
// instance per data directory (single_instance.hpp).
//
// Threads: construction, run() and the hooks belong to the main thread. emit(),
// send_to_channel(), post() and the resource table may be used from any thread and never
// wait on the main thread; what they deliver reaches the page in the order it was given.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "shell/app_config.hpp"
#include "shell/event_hub.hpp"
#include "shell/extension.hpp"
#include "shell/invocation.hpp"
#include "shell/main_queue.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_router.hpp"
#include "shell/resource_table.hpp"
#include "shell/single_instance.hpp"
#include "rt/result.hpp"

namespace shell {

class Application : private PageEnd {
 public:
  // Runs once the window exists, before the page loads; an error ends start-up.
  using SetupHook = std::function<rt::Result<void, std::string>(Application&)>;

  Application(AppConfig config, boost::asio::any_io_executor executor);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  void add_extension(std::unique_ptr<Extension> extension);
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_command_handler(CommandHandler handler) { router_.set_command_handler(std::move(handler)); }

  // Shows the window and serves the page until the window is closed. Fails with the
  // shell's text when there is no display, or with "Failed to setup app: error
  // encountered during setup hook: " and the hook's text.
  rt::Result<void, std::string> run();

  // One instance per data directory (single_instance.hpp). Before run(). run() then
  // takes the directory's name on the session bus, where a later launch only brings
  // this window forward, and the directory's lock, which a later launch without a bus
  // finds taken: run() fails with "{dir} is in use by another instance of {product}".
  void keep_single_instance(std::filesystem::path data_dir) { instance_dir_ = std::move(data_dir); }
  // After run(): this launch found the directory's instance on the bus and asked it to
  // show its window; nothing else ran.
  bool handed_over() const { return handed_over_; }
  // Gives up the bus name and the lock, so that a new instance (a restart) can take
  // them; once nothing in this process touches the data directory any more.
  void let_go();

  // After run(): whether the page asked for a restart.
  bool restart_requested() const { return restart_; }
  // Asks the window to close; run() then returns. Main thread.
  void quit();
  void request_restart();

  // Thread-safe. Fails only once the window is gone.
  rt::Result<void, std::string> emit(std::string_view event, std::string payload_json);
  void send_to_channel(std::uint64_t channel, std::string message_json) override;
  void post(MainQueue::Job job) { queue_->post(std::move(job)); }
  // Event and channel deliveries given to the page and not yet run by it. Thread-safe.
  std::size_t page_backlog() const { return bridge_.backlog(); }
  ResourceTable& resources() { return resources_; }

  const AppConfig& config() const { return config_; }
  boost::asio::any_io_executor executor() const { return executor_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content_manager() const { return content_; }

  // The state registry: one value per type; a second registration is ignored.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The page origin every served address starts with: "zarvo://localhost/".
  static constexpr std::string_view origin = kPageOrigin;

 private:
  friend struct ApplicationCallbacks;

  void activate();
  // Registers the unique application; false when this launch handed over to another.
  rt::Result<bool, std::string> become_the_instance();
  void build_window();
  void build_view();
  // What the shell's own commands reach of the window's page.
  EventHub& events() override { return *events_; }
  bool close_resource(std::uint64_t rid) override { return resources_.close(rid); }

  AppConfig config_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<MainQueue> queue_;
  PageBridge bridge_;
  PageRouter router_;
  std::shared_ptr<EventHub> events_;
  ResourceTable resources_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  SetupHook setup_;
  std::map<std::type_index, std::any> states_;
  std::optional<std::string> setup_error_;
  std::atomic<bool> window_gone_{false};
  bool restart_ = false;
  std::optional<std::filesystem::path> instance_dir_;
  std::string application_id_;
  InstanceLock instance_lock_;
  bool handed_over_ = false;
  bool activated_ = false;
  BusName bus_name_;

  GtkApplication* gtk_app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace shell
