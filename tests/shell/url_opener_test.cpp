// The desktop's default handler, as GIO finds it: a handler registered for the scheme
// in this test's own XDG directories receives the URL.

#include "shell/url_opener.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/page_message.hpp"
#include "support/temp_dir.hpp"

namespace {

// Stream-buffer iterators skip no white space, so the text comes back byte for byte. A file that
// cannot be opened reads as an empty string, which the comparison with the expected url then
// reports as a mismatch.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent directories are made first because an ofstream creates the file but not its
// directories. The unnamed stream closes at the end of its statement, so the text is written out
// before the caller goes on.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Only GIO's first use reads the XDG directories, so they are set up once, before it.
class UrlOpener : public ::testing::Test {
 protected:
  // Both search lists for system-wide entries point at a "none" directory that is not created
  // here, so applications installed on the machine cannot answer for the test's schemes.
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir();
    const auto script = *dir / "handler.sh";
    // The script writes its argument to opened.tmp and then renames it, so `opened` appears with
    // its full text or not at all; the waiting test could otherwise read half a url. The url is an
    // argument to printf '%s' and not its format, so a `%2B` inside it is left alone, and no
    // newline is added.
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (*dir / "opened").string() + ".tmp' && mv '" +
                      (*dir / "opened").string() + ".tmp' '" + (*dir / "opened").string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // The file name is the id by which mimeapps.list refers to this entry, so the two must change
    // together. `%u` in Exec stands for the url, which reaches the script as its first argument.
    write(*dir / "data/applications/zarvo-test-handler.desktop",
          "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/zarvo-test;\n");
    write(*dir / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/zarvo-test=zarvo-test-handler.desktop\n");
    ::setenv("XDG_DATA_HOME", (*dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*dir / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (*dir / "none").c_str(), 1);
  }
  static void TearDownTestSuite() { delete dir; }
  static testing_support::TempDir* dir;
};
// Null until SetUpTestSuite fills it; static, because the suite-wide setup and teardown run
// without a fixture object.
testing_support::TempDir* UrlOpener::dir = nullptr;

TEST_F(UrlOpener, TheRegisteredHandlerReceivesTheUrl) {
  // The `&` and the `%2B` are there to catch damage on the way: a shell would split the text at an
  // unquoted `&`, and a decoding step would turn `%2B` into `+`.
  const std::string url = "zarvo-test://authorize?client_id=abc&state=x%2By";
  auto r = shell::open_with_default_handler(url);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto opened = *dir / "opened";
  // The handler is a process of its own, so it may still be running when the call returns. The
  // wait ends as soon as the file exists, or after 500 rounds of 10 ms, about 5 seconds; then the
  // read gives an empty text and the test fails instead of hanging.
  for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_all(opened), url);
}

// The test's directories register a handler for zarvo-test alone. The wording of the error belongs
// to GIO, so just its presence is checked.
TEST_F(UrlOpener, ASchemeWithoutHandlerFailsWithGiosText) {
  auto r = shell::open_with_default_handler("zarvo-nohandler://x");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

// What "plugin:opener|open_url" accepts before anything is started: the opener scope
// decides the address, and "with" is only ever a desktop-file id.
TEST(OpenRequest, TheScopeDecidesTheAddressAndWithNamesOnlyAnInstalledApplication) {
  shell::AppConfig config;
  config.opener_scope = {"https://*", "mailto:*"};
  struct Row {
    const char* args;
    bool ok;
    const char* text;  // the refusal, or the url taken
    // Null means that the request must carry no application, whether the key was left out or given
    // as null.
    const char* with = nullptr;
  };
  const Row rows[] = {
      {R"({"url":"https://example.com/a?b=c"})", true, "https://example.com/a?b=c"},
      {R"({"url":"mailto:a@b.c","with":null})", true, "mailto:a@b.c"},
      {R"({"url":"https://example.com","with":"firefox.desktop"})", true, "https://example.com", "firefox.desktop"},
      {R"({"url":"http://example.com"})", false, "Not allowed to open url http://example.com"},
      {R"({"url":"file:///etc/passwd"})", false, "Not allowed to open url file:///etc/passwd"},
      {R"({"url":"zarvo://localhost/index.html"})", false, "Not allowed to open url zarvo://localhost/index.html"},
      // The scope is checked first: a refused address says so, whatever "with" is.
      {R"({"url":"ftp://x","with":"/bin/sh"})", false, "Not allowed to open url ftp://x"},
      {R"({"url":"https://x","with":"/usr/share/applications/firefox.desktop"})", false,
       "Not allowed to open with /usr/share/applications/firefox.desktop"},
      {R"({"url":"https://x","with":"../firefox.desktop"})", false, "Not allowed to open with ../firefox.desktop"},
      {R"({"url":"https://x","with":"sh -c 'id'"})", false, "Not allowed to open with sh -c 'id'"},
      {R"({"url":"https://x","with":"firefox"})", false, "Not allowed to open with firefox"},
      {R"({"url":"https://x","with":""})", false, "Not allowed to open with "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    // The row's text is spliced in as raw JSON, so the arguments pass through the page message
    // reader before the request is read from them.
    auto message = shell::read_page_message(std::string(R"({"cmd":"plugin:opener|open_url","args":)") + row.args + "}");
    ASSERT_TRUE(message.ok()) << message.error();
    auto request = shell::read_open_request(config, "open_url", message->args);
    // Stops the test on a mismatch, because the lines below take either the error or the request
    // and each exists in one of the two outcomes.
    ASSERT_EQ(request.ok(), row.ok) << (request.ok() ? request->url : request.error());
    if (!row.ok) {
      EXPECT_EQ(request.error(), row.text);
      continue;
    }
    EXPECT_EQ(request->url, row.text);
    EXPECT_EQ(request->with.has_value(), row.with != nullptr);
    if (row.with) {
      EXPECT_EQ(*request->with, row.with);
    }
  }
}

TEST(OpenRequest, AnArgumentThatDoesNotReadIsRefusedAsEveryCommandRefusesIt) {
  shell::AppConfig config;
  config.opener_scope = {"https://*"};
  // A missing url, a url of the wrong type, and a wrongly typed "with" beside an address that the
  // scope allows.
  for (const char* args : {R"({})", R"({"url":7})", R"({"url":"https://x","with":5})"}) {
    SCOPED_TRACE(args);
    auto message = shell::read_page_message(std::string(R"({"cmd":"plugin:opener|open_url","args":)") + args + "}");
    ASSERT_TRUE(message.ok()) << message.error();
    auto request = shell::read_open_request(config, "open_url", message->args);
    ASSERT_FALSE(request.ok());
    // The start and the command name are pinned, while the detail between the backquotes differs
    // from row to row.
    EXPECT_TRUE(request.error().starts_with("invalid args `")) << request.error();
    EXPECT_NE(request.error().find("for command `open_url`"), std::string::npos) << request.error();
  }
}

}  // namespace
