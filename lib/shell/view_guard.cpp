/*
 * Hooks WebKit's signals so that page loads are put to the navigation policy, while new windows
 * and downloads are refused outright. guard_view covers one view; downloads are announced on the
 * context, so guard_context has to be called as well. The handlers keep no state and get no user
 * data.
 */
#include "shell/view_guard.hpp"

#include "logging/logging.hpp"
#include "shell/callback_guard.hpp"
#include "shell/navigation_policy.hpp"

namespace shell {
namespace {

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // WebKit calls this from C code, which a C++ exception must not pass through.
  return guarded([&]() -> gboolean {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (navigation_allowed(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
          return FALSE;  // WebKit's default: go
        logging::warn("window", "navigation refused");
        // Ignoring and returning TRUE belong together: TRUE tells WebKit the decision is taken
        // care of here, so without the call the load would be left undecided.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        logging::warn("window", "new window refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      // Asked once the response head is in. The policy is told whether this is the page's own
      // document or something else, and whether WebKit can show its type.
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const ResponseFor what = webkit_response_policy_decision_is_main_frame_main_resource(response)
                                     ? ResponseFor::main_document
                                     : ResponseFor::other;
        if (response_allowed(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)), what,
                             webkit_response_policy_decision_is_mime_type_supported(response)))
          return FALSE;
        logging::warn("window", "load refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  });
}

// Returning null tells WebKit that no view was made, so nothing opens.
GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  logging::warn("window", "new window refused");
  return nullptr;
}

void download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  logging::warn("window", "download refused");
  // The signal reports a download that has already begun, so it has to be cancelled.
  webkit_download_cancel(download);
}

}  // namespace

void guard_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(create), nullptr);
  // Files dropped on the window would be opened as documents in place of the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

void guard_context(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download), nullptr);
}

}  // namespace shell
