#include "shell/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "jsonio/parser.hpp"
#include "jsonio/write.hpp"
#include "logging/logging.hpp"
#include "shell/arg_reader.hpp"
#include "shell/display_failure.hpp"
#include "shell/page_message.hpp"
#include "shell/paths.hpp"
#include "shell/render_node.hpp"

namespace shell {

std::uint32_t ResourceTable::add_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  values_.emplace(rid, std::make_pair(type, std::move(value)));
  return rid;
}

std::shared_ptr<void> ResourceTable::get_erased(std::type_index type, std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(rid);
  if (it == values_.end() || it->second.first != type) return nullptr;
  return it->second.second;
}

bool ResourceTable::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return values_.erase(rid) > 0;
}

namespace {

bool in_origin(std::string_view uri) { return uri.starts_with(Application::origin); }

// Where a navigation may go. The main frame stays on the page's origin: anything else
// loaded there would hold the bridge to the back end. Frames may also show inert
// documents (about:srcdoc, blob:, data:); what they may load is the policy's business.
bool navigation_allowed(std::string_view uri) {
  return in_origin(uri) || uri.starts_with("about:") || uri.starts_with("blob:zarvo://localhost/") ||
         uri.starts_with("data:");
}

void end_process(const char* what) {
  std::fprintf(stderr, "MCP Zarvo: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Runs a C callback's body; an exception must not unwind through GTK's C frames.
template <class F>
auto guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    end_process(e.what());
  } catch (...) {
    end_process("unknown exception in a window callback");
  }
  std::abort();
}

}  // namespace

// The C entry points GTK and WebKit call back into.
struct ApplicationCallbacks {
  static void activate(GtkApplication*, gpointer self) {
    guarded([&] { static_cast<Application*>(self)->activate(); });
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer self) {
    return guarded([&] {
      static_cast<Application*>(self)->on_page_message(value, reply);
      return TRUE;
    });
  }

  static void scheme(WebKitURISchemeRequest* request, gpointer self) {
    guarded([&] { static_cast<Application*>(self)->serve(request); });
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    return guarded([&]() -> gboolean {
      switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
          auto* action =
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          if (uri && navigation_allowed(uri)) return FALSE;  // WebKit's default: go
          logging::warn("window", "navigation refused");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
          logging::warn("window", "new window refused");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
          auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
          const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
          const bool main = webkit_response_policy_decision_is_main_frame_main_resource(response);
          if ((main && !(uri && in_origin(uri))) || !webkit_response_policy_decision_is_mime_type_supported(response)) {
            logging::warn("window", "load refused");
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          return FALSE;
        }
        default:
          return FALSE;
      }
    });
  }

  // The page (or a driver) asked to close: the window closes as by its close button.
  static void close_requested(WebKitWebView*, gpointer self) {
    auto* app = static_cast<Application*>(self);
    if (app->window_) gtk_window_close(app->window_);
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logging::warn("window", "new window refused");
    return nullptr;
  }

  static void download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    logging::warn("window", "download refused");
    webkit_download_cancel(download);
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
    : config_(std::move(config)), executor_(std::move(executor)), queue_(std::make_shared<MainQueue>()) {
  std::weak_ptr<MainQueue> queue = queue_;
  events_ = std::make_shared<EventHub>([this, queue](std::string text) {
    // Runs under the hub's lock: only a queue push, the page gets it on the main thread.
    auto q = queue.lock();
    if (!q) return;
    ++backlog_;
    q->post([this, t = std::move(text)]() mutable { to_page({std::move(t), nullptr}); });
  });
}

Application::~Application() {
  queue_->close();
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

void Application::add_extension(std::unique_ptr<Extension> extension) { extensions_.push_back(std::move(extension)); }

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
  if (!instance_dir_) {
    gtk_app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(ApplicationCallbacks::activate), this);
    return true;
  }
  application_id_ = instance_application_id(config_.identifier, *instance_dir_);
  gtk_app_ = gtk_application_new(application_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(ApplicationCallbacks::activate), this);
  // Without a session bus GIO goes on as the only instance and the lock alone decides.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &error)) {
    logging::warn("window", "no unique name on the session bus", {{"error", std::string(error ? error->message : "")}});
    g_clear_error(&error);
    g_object_unref(gtk_app_);
    gtk_app_ = gtk_application_new(application_id_.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(ApplicationCallbacks::activate), this);
  } else if (g_application_get_is_remote(G_APPLICATION(gtk_app_))) {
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
  context_ = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_register_uri_scheme(context_, "zarvo", ApplicationCallbacks::scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zarvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zarvo");
  g_signal_connect(context_, "download-started", G_CALLBACK(ApplicationCallbacks::download), this);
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
  g_signal_connect(view_, "decide-policy", G_CALLBACK(ApplicationCallbacks::decide), this);
  g_signal_connect(view_, "create", G_CALLBACK(ApplicationCallbacks::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(ApplicationCallbacks::close_requested), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(ApplicationCallbacks::load_changed), this);
  // Files dropped on the window would be opened as documents in place of the page.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  for (auto& ext : extensions_) ext->page_created(*this);
}

rt::Result<void, std::string> Application::emit(std::string_view event, std::string payload_json) {
  if (window_gone_) return rt::err(std::string("the window is closed"));
  events_->emit(event, payload_json);
  return {};
}

void Application::send_to_channel(std::uint64_t channel, std::string message_json) {
  std::string text = EventHub::delivery_text(channel, message_json);
  ++backlog_;
  queue_->post([this, t = std::move(text)]() mutable { to_page({std::move(t), nullptr}); });
}

void Application::to_page(ToPage item) {
  to_page_.push_back(std::move(item));
  flush_to_page();
}

void Application::flush_to_page() {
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
        -1, arguments, nullptr, nullptr, nullptr, &Application::delivery_ran, this);
    g_variant_unref(arguments);
  }
}

void Application::delivery_ran(GObject* view, GAsyncResult* result, gpointer self) {
  guarded([&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // a page that is reloading: the deliveries are lost
    auto* app = static_cast<Application*>(self);
    --app->deliveries_running_;
    app->backlog_ -= std::exchange(app->in_call_, 0);
    app->flush_to_page();
  });
}

void Application::on_page_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  webkit_script_message_reply_ref(raw_reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  std::weak_ptr<MainQueue> queue = queue_;
  // Answers join the deliveries' queue on the main thread (see flush_to_page).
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
  auto reply = std::make_shared<Reply>([this, queue, send_answer](bool ok, std::string text) {
    auto q = queue.lock();
    if (!q) return;
    q->post([this, send_answer, ok, t = std::move(text)] { to_page({{}, [send_answer, ok, t] { send_answer(ok, t); }}); });
  });

  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !in_origin(uri)) {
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
  auto call = read_page_message(message);
  if (!call) {
    reply->reject(call.error());
    return;
  }
  route(std::move(call->name), std::move(call->args), reply);
}

void Application::route(std::string name, jsonio::Value args, const std::shared_ptr<Reply>& reply) {
  const std::string not_found = "Command " + name + " not found";
  const auto plugin = plugin_command(name);
  if (!plugin) {
    Invocation call{name, std::move(args), reply};
    if (!commands_ || !commands_(call)) reply->reject(not_found);
    return;
  }
  if (!config_.allows_command(name)) {
    reply->reject(name + " not allowed");
    return;
  }
  const auto [extension, command] = *plugin;
  if (handle_core(extension, command, args, reply)) return;
  for (auto& ext : extensions_) {
    if (ext->name() == extension) {
      if (ext->handle(*this, command, args, reply)) return;
      break;
    }
  }
  reply->reject(not_found);
}

bool Application::handle_core(std::string_view extension, std::string_view command, const jsonio::Value& args,
                              const std::shared_ptr<Reply>& reply) {
  ArgReader a(command, args);
  if (extension == "event" && command == "listen") {
    auto event = a.text("event");
    auto handler = a.u64("handler");
    if (!a) reply->reject(a.failure());
    else reply->resolve_json(std::to_string(events_->listen(std::move(event), handler)));
    return true;
  }
  if (extension == "event" && command == "unlisten") {
    auto event = a.text("event");
    auto id = a.u64("eventId");
    if (!a) {
      reply->reject(a.failure());
    } else {
      events_->unlisten(event, id);
      reply->resolve_json("null");
    }
    return true;
  }
  if (extension == "resources" && command == "close") {
    auto rid = a.u64("rid");
    if (!a) reply->reject(a.failure());
    else if (!resources_.close(rid)) reply->reject(ResourceTable::invalid_id_text(rid));
    else reply->resolve_json("null");
    return true;
  }
  return false;
}

void Application::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  if (uri && in_origin(uri) && path && config_.assets) asset = find_asset(*config_.assets, path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto body = decode_asset(*asset);
  if (!body) {
    logging::error("window", "an embedded asset does not decode", {{"path", std::string(asset->path)}});
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset does not decode");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (config_.window.page == path) {
    const std::string policy = policy_header(config_, config_.assets->index_script_source);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell
