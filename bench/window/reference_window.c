/* The bare WebKitGTK window the window benchmarks compare the program with: one GTK 3
 * window, one web view, a static page served from its own custom scheme and a script
 * message handler with reply that answers every message at once. It does nothing else,
 * so what the program costs beyond it is the program's own.
 *
 * --automation lets WebKitWebDriver drive it: automation is allowed on the context and
 * the one view is created controlled by automation and handed to the session.
 * --no-acceleration draws without hardware acceleration, as the program does on a machine
 * without a GPU render node, so an idle comparison there pits like against like. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kIndexHtml[] =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>reference</title>\n"
    "<script type=\"module\" src=\"/main.js\"></script></head>\n"
    "<body><div id=\"root\">reference window</div></body></html>\n";

static const char kMainJs[] =
    "export function ask(text) {\n"
    "  return window.webkit.messageHandlers.ref.postMessage(text);\n"
    "}\n";

typedef struct {
  GtkWidget *window;
  WebKitWebView *view;
  gboolean handed_out;
} App;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  const char *body = NULL;
  const char *type = NULL;
  if (path && strcmp(path, "/index.html") == 0) {
    body = kIndexHtml;
    type = "text/html";
  } else if (path && strcmp(path, "/main.js") == 0) {
    body = kMainJs;
    type = "text/javascript";
  }
  if (!body) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = strlen(body);
  GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
}

/* Answers with a short JSON text, about the size of the program's first answer. */
static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)manager;
  (void)value;
  (void)data;
  JSCContext *context = jsc_value_get_context(value);
  JSCValue *answer = jsc_value_new_string(context, "{\"name\":\"reference\",\"version\":\"1.0.0\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  App *app = data;
  if (app->handed_out) return NULL; /* one window only */
  app->handed_out = TRUE;
  return app->view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "reference-window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

int main(int argc, char **argv) {
  gboolean automation = FALSE;
  gboolean no_acceleration = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--no-acceleration") == 0) no_acceleration = TRUE;
  }

  gtk_init(&argc, &argv);
  App app = {0};

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "refwin", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "refwin");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::ref", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ref", NULL);

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          manager, "is-controlled-by-automation", automation, NULL));
  g_object_unref(manager);
  if (no_acceleration)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(app.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(app.view, "refwin://localhost/index.html");
  gtk_widget_show_all(app.window);
  gtk_main();
  return 0;
}
