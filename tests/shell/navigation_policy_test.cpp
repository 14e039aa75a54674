// What the page may load: a navigation in any frame, and a response about to be shown in
// the main frame's document or anywhere else.

#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace {

using shell::ResponseFor;

enum class Frame { main, sub };
enum class Stage { navigation, response };

struct Row {
  const char* uri;  // null: WebKit gave none
  Frame frame;
  Stage stage;
  bool allowed;
  bool mime_type_supported = true;
};

bool decide(const Row& row) {
  if (row.stage == Stage::navigation) return shell::navigation_allowed(row.uri);
  const ResponseFor what = row.frame == Frame::main ? ResponseFor::main_document : ResponseFor::other;
  return shell::response_allowed(row.uri, what, row.mime_type_supported);
}

TEST(NavigationPolicy, TheMainDocumentStaysOnThePagesOriginAndFramesShowOnlyInertDocuments) {
  constexpr auto M = Frame::main;
  constexpr auto S = Frame::sub;
  constexpr auto N = Stage::navigation;
  constexpr auto R = Stage::response;
  const Row rows[] = {
      // The page's own origin: anywhere, at both stages.
      {"zarvo://localhost/index.html", M, N, true},
      {"zarvo://localhost/index.html", M, R, true},
      {"zarvo://localhost/assets/x.js", S, N, true},
      {"zarvo://localhost/assets/x.js", S, R, true},
      {"zarvo://localhost/", M, R, true},
      // Look-alikes of the origin are other places.
      {"zarvo://localhost", M, N, false},
      {"zarvo://localhost", M, R, false},
      {"zarvo://localhost.evil/", M, N, false},
      {"zarvo://localhost.evil/", M, R, false},
      {"zarvo://evil/index.html", S, N, false},
      {"ZARVO://localhost/index.html", M, R, false},
      {" zarvo://localhost/index.html", M, N, false},
      // Outside addresses never load, in any frame.
      {"https://example.com/", M, N, false},
      {"https://example.com/", S, N, false},
      {"http://127.0.0.1:8787/", S, N, false},
      {"file:///etc/passwd", M, N, false},
      {"file:///etc/passwd", S, N, false},
      {"javascript:alert(1)", S, N, false},
      {"blob:https://example.com/1", S, N, false},
      // Inert documents: a frame may navigate to them and show them ...
      {"about:srcdoc", S, N, true},
      {"about:srcdoc", S, R, true},
      {"about:blank", S, N, true},
      {"blob:zarvo://localhost/5f1c", S, N, true},
      {"blob:zarvo://localhost/5f1c", S, R, true},
      {"data:text/html,<p>x</p>", S, N, true},
      {"data:image/png;base64,AAAA", S, R, true},
      // ... but none of them becomes the main frame's document.
      {"about:blank", M, N, true},
      {"about:blank", M, R, false},
      {"blob:zarvo://localhost/5f1c", M, R, false},
      {"data:text/html,<p>x</p>", M, R, false},
      // No address: nothing to allow.
      {nullptr, M, N, false},
      {nullptr, S, N, false},
      {nullptr, M, R, false},
      {nullptr, S, R, true},
      // A type WebKit cannot show would become a download: never, from anywhere.
      {"zarvo://localhost/index.html", M, R, false, false},
      {"zarvo://localhost/file.bin", S, R, false, false},
      {"data:application/octet-stream,x", S, R, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.uri ? row.uri : "(none)") + (row.frame == M ? " main" : " sub") +
                 (row.stage == N ? " navigation" : " response"));
    EXPECT_EQ(decide(row), row.allowed);
  }
}

TEST(NavigationPolicy, OnlyTheOriginItselfIsThePagesOrigin) {
  EXPECT_EQ(shell::kPageOrigin, "zarvo://localhost/");
  EXPECT_TRUE(shell::in_page_origin("zarvo://localhost/index.html"));
  EXPECT_FALSE(shell::in_page_origin("zarvo://localhost"));
  EXPECT_FALSE(shell::in_page_origin("blob:zarvo://localhost/1"));
  EXPECT_FALSE(shell::in_page_origin(nullptr));
}

}  // namespace
