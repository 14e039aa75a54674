#include "shell/application.hpp"

#include <utility>

#include "logging/logging.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/callback_guard.hpp"
#include "shell/display_failure.hpp"
#include "shell/paths.hpp"
#include "shell/render_node.hpp"
#include "shell/view_guard.hpp"

namespace shell {
namespace {

// How often each web process measures its own memory (WebKit's default is 30 s).
constexpr double kMemoryPollSeconds = 60.0;

}  // namespace

// The C entry points GTK and WebKit call back into.
struct ApplicationCallbacks {
  static void activate(GtkApplication*, gpointer self) {
    guarded([&] { static_cast<Application*>(self)->activate(); });
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer self) {
    return guarded([&] {
      auto* app = static_cast<Application*>(self);
      app->bridge_.take(value, reply, app->router_, *app);
      return TRUE;
    });
  }

  static void scheme(WebKitURISchemeRequest* request, gpointer self) {
    guarded([&] { serve_asset(request, static_cast<Application*>(self)->config_); });
  }

  // The page (or a driver) asked to close: the window closes as by its close button.
  static void close_requested(WebKitWebView*, gpointer self) {
    auto* app = static_cast<Application*>(self);
    if (app->window_) gtk_window_close(app->window_);
  }

  static gboolean close(GtkWidget*, GdkEvent*, gpointer self) {
    guarded([&] {
      auto* app = static_cast<Application*>(self);
      for (auto& ext : app->extensions_) ext->window_closing(*app);
    });
    return FALSE;  // let the window close
  }

  static void destroyed(GtkWidget*, gpointer self) {
    auto* app = static_cast<Application*>(self);
    app->window_gone_ = true;
    app->window_ = nullptr;
    app->view_ = nullptr;
    app->bridge_.set_view(nullptr);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document has none of the old one's callbacks.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Application*>(self)->events_->clear();
  }

  static GtkWidget* automation_view(WebKitAutomationSession*, gpointer self) {
    return GTK_WIDGET(static_cast<Application*>(self)->view_);
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<Application*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
  }
};

Application::Application(AppConfig config, boost::asio::any_io_executor executor)
    : config_(std::move(config)),
      executor_(std::move(executor)),
      queue_(std::make_shared<MainQueue>()),
      bridge_(queue_),
      router_(config_),
      // Runs under the hub's lock: only a queue push, the page gets it on the main thread.
      events_(std::make_shared<EventHub>([this](std::string text) { bridge_.deliver(std::move(text)); })) {}

Application::~Application() {
  queue_->close();
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

void Application::add_extension(std::unique_ptr<Extension> extension) {
  Extension* ext = extension.get();
  router_.add_extension(std::string(ext->name()),
                        [this, ext](PageEnd&, std::string_view command, const jsonio::Value& args,
                                    const std::shared_ptr<Reply>& reply) { return ext->handle(*this, command, args, reply); });
  extensions_.push_back(std::move(extension));
}

rt::Result<void, std::string> Application::run() {
  if (!gtk_init_check(nullptr, nullptr)) return rt::err("failed to initialize GTK: " + display_failure_of_environment());
  auto instance = become_the_instance();
  if (!instance) return rt::err(instance.error());
  if (!*instance) return {};
  g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
  window_gone_ = true;
  // A launch from now on must not hand over to a process that is ending.
  bus_name_.release();
  if (setup_error_) return rt::err("Failed to setup app: error encountered during setup hook: " + *setup_error_);
  return {};
}

rt::Result<bool, std::string> Application::become_the_instance() {
  const auto make = [this](const std::string& id, GApplicationFlags flags) {
    gtk_app_ = gtk_application_new(id.c_str(), flags);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(ApplicationCallbacks::activate), this);
  };
  if (!instance_dir_) {
    make(config_.identifier, G_APPLICATION_NON_UNIQUE);
    return true;
  }
  application_id_ = instance_application_id(config_.identifier, *instance_dir_);
  make(application_id_, G_APPLICATION_DEFAULT_FLAGS);
  auto role = register_on_bus(G_APPLICATION(gtk_app_));
  if (!role) {
    logging::warn("window", "no unique name on the session bus", {{"error", role.error()}});
    g_object_unref(gtk_app_);
    make(application_id_, G_APPLICATION_NON_UNIQUE);
  } else if (*role == BusRole::remote) {
    // The instance on this data directory shows its window; run() sends it the request
    // and flushes it out before it returns.
    g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    handed_over_ = true;
    return false;
  } else {
    bus_name_ = BusName::held_by(G_APPLICATION(gtk_app_));
  }
  auto lock = InstanceLock::acquire(*instance_dir_, config_.product_name);
  if (!lock) {
    bus_name_.release();
    return rt::err(lock.error());
  }
  instance_lock_ = std::move(*lock);
  return true;
}

void Application::let_go() {
  bus_name_.release();
  instance_lock_.release();
}

void Application::quit() {
  if (window_) gtk_window_close(window_);
  else if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

void Application::request_restart() {
  restart_ = true;
  quit();
}

void Application::activate() {
  if (activated_) {
    // Another launch on this data directory: this window comes forward instead.
    if (window_) gtk_window_present(window_);
    return;
  }
  activated_ = true;
  build_window();
  build_view();
  if (setup_) {
    auto done = setup_(*this);
    if (!done) {
      setup_error_ = done.error();
      gtk_widget_destroy(GTK_WIDGET(window_));
      return;
    }
  }
  for (auto& ext : extensions_) ext->window_created(*this);
  const std::string page = std::string(origin) + config_.window.page.substr(config_.window.page.starts_with('/') ? 1 : 0);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Application::build_window() {
  window_ = GTK_WINDOW(gtk_application_window_new(gtk_app_));
  gtk_window_set_title(window_, config_.window.title.c_str());
  gtk_window_set_default_size(window_, config_.window.width, config_.window.height);
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.icon_rgba.size() == static_cast<std::size_t>(config_.icon_size * config_.icon_size * 4)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config_.icon_size,
                                               config_.icon_size, config_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(ApplicationCallbacks::close), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(ApplicationCallbacks::destroyed), this);
}

void Application::build_view() {
  // WebKit's own storage goes beside the application's files, under directories found by
  // the same rules: left to itself it follows a relative XDG_DATA_HOME into the working
  // directory.
  auto data = user_data_dir();
  auto cache = user_cache_dir();
  const std::string data_dir = data ? (*data / config_.identifier / "webkit").string() : std::string();
  const std::string cache_dir = cache ? (*cache / config_.identifier / "webkit").string() : std::string();
  WebKitWebsiteDataManager* storage = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data ? data_dir.c_str() : nullptr,
                   "base-cache-directory", cache ? cache_dir.c_str() : nullptr, nullptr));
  // WebKit measures each web process's memory every 30 s by reading all of
  // /proc/self/smaps, which costs more the more mappings the page's heap has: an idle
  // window spent most of its CPU on it. Once a minute still catches a page that grows.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", storage,
                                             "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(storage);
  webkit_web_context_register_uri_scheme(context_, "zarvo", ApplicationCallbacks::scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zarvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zarvo");
  guard_context(context_);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(ApplicationCallbacks::automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-with-reply-received::zarvo", G_CALLBACK(ApplicationCallbacks::message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "zarvo", nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  bridge_.set_view(view_);
  if (!has_render_node()) {
    // Without a GPU the compositor is software OpenGL: each frame drawn on the CPU, then
    // composited again and reaching the screen late. Painting straight into shared memory
    // shows the first frame sooner and keeps the GL stack out of the web process. A
    // machine with a render node keeps WebKit's own choice.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    logging::info("window", "no GPU render node: drawing without hardware acceleration");
  }
  if (config_.automation) {
    // WebDriver has no console log to read: a driven window writes the page's console
    // messages to stdout, where its tests look for errors.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
  }
  guard_view(view_);
  g_signal_connect(view_, "close", G_CALLBACK(ApplicationCallbacks::close_requested), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(ApplicationCallbacks::load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  for (auto& ext : extensions_) ext->page_created(*this);
}

rt::Result<void, std::string> Application::emit(std::string_view event, std::string payload_json) {
  if (window_gone_) return rt::err(std::string("the window is closed"));
  events_->emit(event, payload_json);
  return {};
}

void Application::send_to_channel(std::uint64_t channel, std::string message_json) {
  bridge_.deliver(EventHub::delivery_text(channel, message_json));
}

}  // namespace shell
