#include <gio/gdesktopappinfo.h>

#include "shell/application.hpp"
#include "shell/extensions.hpp"
#include "shell/url_opener.hpp"

namespace shell {
namespace {

// Clicks on outside links go to the browser: primary button, no meta or alt, not handled
// by the page, a link with an address whose target is _blank or with ctrl or shift held.
constexpr const char* kLinkScript = R"JS((() => {
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement);
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(anchor.href); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    const message = JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } });
    window.webkit.messageHandlers.zarvo.postMessage(message).catch(() => {});
  });
})();)JS";

class OpenerExtension final : public Extension {
 public:
  std::string_view name() const override { return "opener"; }

  void page_created(Application& app) override {
    WebKitUserScript* script =
        webkit_user_script_new(kLinkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(app.content_manager(), script);
    webkit_user_script_unref(script);
  }

  bool handle(Application& app, std::string_view command, const jsonio::Value& args,
              const std::shared_ptr<Reply>& reply) override {
    if (command != "open_url") return false;
    auto request = read_open_request(app.config(), command, args);
    if (!request) {
      reply->reject(request.error());
      return true;
    }
    const std::string& url = request->url;
    if (const auto& with = request->with) {
      GDesktopAppInfo* info = g_desktop_app_info_new(with->c_str());
      if (!info) {
        reply->reject("no application " + *with);
        return true;
      }
      GList uris{};
      uris.data = const_cast<char*>(url.c_str());
      GError* error = nullptr;
      const bool started = g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error);
      g_object_unref(info);
      if (!started) {
        std::string message = error ? error->message : "the application could not be started";
        if (error) g_error_free(error);
        reply->reject(std::move(message));
        return true;
      }
      reply->resolve_json("null");
      return true;
    }
    auto opened = open_with_default_handler(url);
    if (!opened) reply->reject(opened.error());
    else reply->resolve_json("null");
    return true;
  }
};

}  // namespace

std::unique_ptr<Extension> make_opener_extension() { return std::make_unique<OpenerExtension>(); }

const char* opener_page_script() { return kLinkScript; }

}  // namespace shell
