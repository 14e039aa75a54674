// The desktop's default handler, as GIO finds it: a handler registered for the scheme
// in this test's own XDG directories receives the URL.

#include "shell/url_opener.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Only GIO's first use reads the XDG directories, so they are set up once, before it.
class UrlOpener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir();
    const auto script = *dir / "handler.sh";
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (*dir / "opened").string() + ".tmp' && mv '" +
                      (*dir / "opened").string() + ".tmp' '" + (*dir / "opened").string() + "'\n");
    ::chmod(script.c_str(), 0755);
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
testing_support::TempDir* UrlOpener::dir = nullptr;

TEST_F(UrlOpener, TheRegisteredHandlerReceivesTheUrl) {
  const std::string url = "zarvo-test://authorize?client_id=abc&state=x%2By";
  auto r = shell::open_with_default_handler(url);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto opened = *dir / "opened";
  for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_all(opened), url);
}

TEST_F(UrlOpener, ASchemeWithoutHandlerFailsWithGiosText) {
  auto r = shell::open_with_default_handler("zarvo-nohandler://x");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
