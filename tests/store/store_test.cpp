#include "store/store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "support/fifo.hpp"
#include "support/file_mode.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace {

using store::AppData;
using store::Store;
using store::StoreError;
using testing_support::dir_entries;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
namespace fs = std::filesystem;

AppData full_document() {
  AppData d;
  d.servers.push_back({"0b6f3c1e-4e0a-4d8e-9a57-2f1c7d9e8a01", "Files", {store::TransportConfig::Stdio{
                                                                          "npx", {"-y", "@mcp/files", "/tmp"}, {"API_KEY"}}}});
  d.servers.push_back({"9c1d2e3f-0000-4abc-8def-123456789abc", "Remote \"é\"",
                       {store::TransportConfig::Http{"https://example.test/mcp", store::AuthKind::Bearer,
                                                     {"X-Api-Key"}, {"X-Trace"}}}});
  d.ui.theme = "dark";
  d.ui.text_scale = 110;
  d.ui.analytics = true;
  d.saved_inputs.push_back({"5f0e", "0b6f", "tool", "read_file", "readme", "{\"path\":\"README\"}", 1765800000123});
  store::Flag f;
  f.server_id = "0b6f";
  f.kind = "tool";
  f.item = "read_file";
  f.note = "line one\nline two";
  f.includes.schema = true;
  f.response_snapshot = "{}";
  d.flags.push_back(f);
  d.proxy.port = 9000;
  d.auto_restore.auto_connect_servers = {"0b6f3c1e-4e0a-4d8e-9a57-2f1c7d9e8a01"};
  d.auto_restore.auto_start_proxy = true;
  return d;
}

constexpr const char* kFullDocumentText = R"({
  "servers": [
    {
      "id": "0b6f3c1e-4e0a-4d8e-9a57-2f1c7d9e8a01",
      "name": "Files",
      "transport": "stdio",
      "command": "npx",
      "args": [
        "-y",
        "@mcp/files",
        "/tmp"
      ],
      "envKeys": [
        "API_KEY"
      ]
    },
    {
      "id": "9c1d2e3f-0000-4abc-8def-123456789abc",
      "name": "Remote \"é\"",
      "transport": "http",
      "url": "https://example.test/mcp",
      "auth": "bearer",
      "headerNames": [
        "X-Api-Key"
      ],
      "passthroughHeaders": [
        "X-Trace"
      ]
    }
  ],
  "ui": {
    "contextBudgetTokens": 200000,
    "railCollapsed": false,
    "explorerCollapsed": false,
    "fitWidth": true,
    "theme": "dark",
    "textScale": 110,
    "lineSpacing": "normal",
    "autoUpdate": true,
    "reconnectOnLaunch": true,
    "crashReports": true,
    "analytics": true
  },
  "saved_inputs": [
    {
      "id": "5f0e",
      "serverId": "0b6f",
      "kind": "tool",
      "item": "read_file",
      "name": "readme",
      "argsJson": "{\"path\":\"README\"}",
      "createdMs": 1765800000123
    }
  ],
  "flags": [
    {
      "serverId": "0b6f",
      "kind": "tool",
      "item": "read_file",
      "note": "line one\nline two",
      "includes": {
        "description": false,
        "schema": true,
        "input": false,
        "response": false
      },
      "inputSnapshot": null,
      "responseSnapshot": "{}"
    }
  ],
  "proxy": {
    "hostMode": "loopback",
    "customHost": "",
    "port": 9000,
    "auth": "bearer"
  },
  "auto_restore": {
    "autoConnectServers": [
      "0b6f3c1e-4e0a-4d8e-9a57-2f1c7d9e8a01"
    ],
    "autoStartProxy": true
  }
})";

TEST(Store, SavesTheExactDocumentAndLoadsItBack) {
  TempDir dir;
  Store s(dir / "app_state.json");
  ASSERT_TRUE(s.save(full_document()).ok());
  EXPECT_EQ(read_text(s.path()), kFullDocumentText);
  EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"app_state.json"}));
  auto loaded = s.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(*loaded, full_document());
}

TEST(Store, DefaultDocumentText) {
  EXPECT_EQ(store::serialize(AppData{}),
            "{\n  \"servers\": [],\n  \"ui\": {\n    \"contextBudgetTokens\": 200000,\n    \"railCollapsed\": false,\n"
            "    \"explorerCollapsed\": false,\n    \"fitWidth\": true,\n    \"theme\": \"auto\",\n    \"textScale\": 100,\n"
            "    \"lineSpacing\": \"normal\",\n    \"autoUpdate\": true,\n    \"reconnectOnLaunch\": true,\n"
            "    \"crashReports\": true,\n    \"analytics\": false\n  },\n  \"saved_inputs\": [],\n  \"flags\": [],\n"
            "  \"proxy\": {\n    \"hostMode\": \"loopback\",\n    \"customHost\": \"\",\n    \"port\": 8787,\n"
            "    \"auth\": \"bearer\"\n  },\n  \"auto_restore\": {\n    \"autoConnectServers\": [],\n"
            "    \"autoStartProxy\": false\n  }\n}");
}

TEST(Store, MissingFileReadsAsDefaultsAndWritesNothing) {
  TempDir dir;
  Store s(dir / "app_state.json");
  auto loaded = s.load_or_backup();
  EXPECT_EQ(loaded, AppData{});
  EXPECT_FALSE(fs::exists(s.path()));
  EXPECT_FALSE(fs::exists(s.backup_path()));
}

TEST(Store, PartialDocumentsKeepWhatTheyHold) {
  TempDir dir;
  Store s(dir / "app_state.json");
  write_text(s.path(), "{}");
  EXPECT_EQ(s.load_or_backup(), AppData{});
  EXPECT_FALSE(fs::exists(s.backup_path()));
  EXPECT_EQ(read_text(s.path()), "{}");

  write_text(s.path(), R"({"servers":[{"id":"a","name":"n","transport":"stdio","command":"c"}],"future":{"x":[1]}})");
  AppData d = s.load_or_backup();
  ASSERT_EQ(d.servers.size(), 1u);
  EXPECT_EQ(d.ui, store::UiPrefs{});
  EXPECT_EQ(d.proxy, store::ProxyConfig{});
  // Keys the document does not define are dropped at the next save.
  ASSERT_TRUE(s.save(d).ok());
  EXPECT_EQ(read_text(s.path()).find("future"), std::string::npos);
}

struct BadFile {
  const char* name;
  std::string content;
  StoreError::Kind kind;
  std::string display;
};

class StoreSetsAside : public ::testing::TestWithParam<BadFile> {};

TEST_P(StoreSetsAside, AndStartsFromDefaults) {
  const BadFile& c = GetParam();
  TempDir dir;
  Store s(dir / "app_state.json");
  write_text(s.path(), c.content);

  auto loaded = s.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, c.kind);
  EXPECT_EQ(loaded.error().display(), c.display);

  EXPECT_EQ(s.load_or_backup(), AppData{});
  EXPECT_FALSE(fs::exists(s.path()));
  EXPECT_EQ(read_text(s.backup_path()), c.content);
}

constexpr const char* kServer = R"({"id":"a","name":"n","transport":"stdio","command":"c"})";

INSTANTIATE_TEST_SUITE_P(
    Table, StoreSetsAside,
    ::testing::Values(
        BadFile{"empty", "", StoreError::Kind::Json, "json: EOF while parsing a value at line 1 column 0"},
        BadFile{"null", "null", StoreError::Kind::Json, "json: invalid type: null, expected struct AppData at line 1 column 4"},
        BadFile{"array", "[]", StoreError::Kind::Json, "json: invalid type: sequence, expected struct AppData at line 1 column 2"},
        BadFile{"truncated", R"({"servers":[)", StoreError::Kind::Json, "json: EOF while parsing a list at line 1 column 12"},
        BadFile{"trailing", "{}\n{}", StoreError::Kind::Json, "json: trailing characters at line 2 column 1"},
        BadFile{"duplicate", R"({"ui":{},"ui":{}})", StoreError::Kind::Json, "json: duplicate field `ui` at line 1 column 16"},
        BadFile{"null_value", R"({"ui":null})", StoreError::Kind::Json,
                "json: invalid type: null, expected struct UiPrefs at line 1 column 10"},
        BadFile{"unknown_tag", std::string(R"({"servers":[)") + kServer + R"(,{"id":"b","name":"m","transport":"ws"}]})",
                StoreError::Kind::Json, "json: unknown variant `ws`, expected `stdio` or `http` at line 1 column 105"},
        BadFile{"port_range", R"({"proxy":{"port":70000}})", StoreError::Kind::Json,
                "json: invalid value: integer `70000`, expected u16 at line 1 column 22"},
        BadFile{"negative", R"({"saved_inputs":[{"createdMs":-1}]})", StoreError::Kind::Json,
                "json: invalid value: integer `-1`, expected u64 at line 1 column 32"},
        BadFile{"invalid_utf8", "{\"ui\":{\"theme\":\"\xff\"}}", StoreError::Kind::Io, "io: stream did not contain valid UTF-8"},
        BadFile{"bom", "\xef\xbb\xbf{}", StoreError::Kind::Json, "json: expected value at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Store, DirectoryInPlaceOfTheFileIsSetAside) {
  TempDir dir;
  Store s(dir / "app_state.json");
  fs::create_directory(s.path());
  auto loaded = s.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display(), "io: Is a directory (os error 21)");
  EXPECT_EQ(s.load_or_backup(), AppData{});
  EXPECT_TRUE(fs::is_directory(s.backup_path()));
  EXPECT_FALSE(fs::exists(s.path()));
}

// A FIFO would hold start-up in open() for ever; it counts as unreadable and is set aside.
TEST(Store, AFifoInPlaceOfTheFileIsSetAsideAtOnce) {
  TempDir dir;
  Store s(dir / "app_state.json");
  testing_support::make_fifo(s.path());
  std::optional<rt::Result<AppData, StoreError>> loaded;
  ASSERT_TRUE(testing_support::returns_promptly(s.path(), [&] { loaded = s.load(); }));
  ASSERT_FALSE(loaded->ok());
  EXPECT_EQ(loaded->error().display(), "io: not a regular file");
  AppData data = full_document();
  ASSERT_TRUE(testing_support::returns_promptly(s.path(), [&] { data = s.load_or_backup(); }));
  EXPECT_EQ(data, AppData{});
  EXPECT_TRUE(testing_support::is_fifo(s.backup_path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.path())));
}

// What sits at the temporary name is never written through, and the saved file is
// the user's alone whatever the umask.
TEST(Store, ASaveNeverWritesThroughWhatIsPlantedAtItsTemporaryName) {
  struct Case {
    const char* name;
    std::function<void(const Store&, const fs::path& victim)> plant;
  } cases[] = {
      {"link to a file", [](const Store& s, const fs::path& v) { fs::create_symlink(v, s.temp_path()); }},
      {"FIFO", [](const Store& s, const fs::path&) { testing_support::make_fifo(s.temp_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing_support::Umask mask(022);
    Store s(dir / "app_state.json");
    write_text(dir / "victim", "victim");
    c.plant(s, dir / "victim");
    ASSERT_TRUE(testing_support::returns_promptly(s.temp_path(), [&] { ASSERT_TRUE(s.save(full_document()).ok()); }));
    EXPECT_EQ(read_text(dir / "victim"), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.path())));
    EXPECT_EQ(read_text(s.path()), store::serialize(full_document()));
    EXPECT_EQ(testing_support::mode_of(s.path()), 0600u);
    EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"app_state.json", "victim"}));
  }
}

TEST(Store, ALaterBadFileReplacesTheEarlierSetAsideCopy) {
  TempDir dir;
  Store s(dir / "app_state.json");
  write_text(s.path(), "first");
  s.load_or_backup();
  write_text(s.path(), "second");
  s.load_or_backup();
  EXPECT_EQ(read_text(s.backup_path()), "second");
}

TEST(Store, OneBadServerSetsTheWholeFileAside) {
  TempDir dir;
  Store s(dir / "app_state.json");
  AppData d = full_document();
  ASSERT_TRUE(s.save(d).ok());
  std::string text = read_text(s.path());
  text.replace(text.find("\"transport\": \"http\""), 19, "\"transport\": \"sse\"");
  write_text(s.path(), text);
  EXPECT_EQ(s.load_or_backup(), AppData{});
  EXPECT_EQ(read_text(s.backup_path()), text);
}

TEST(Store, SaveRecreatesAMissingDataDirectory) {
  TempDir dir;
  Store s(dir / "gone" / "deeper" / "app_state.json");
  ASSERT_TRUE(s.save(AppData{}).ok());
  EXPECT_EQ(read_text(s.path()), store::serialize(AppData{}));
}

TEST(Store, FailedSaveLeavesTheFileByteIdentical) {
  TempDir dir;
  Store s(dir / "app_state.json");
  ASSERT_TRUE(s.save(full_document()).ok());
  fs::create_directory(s.temp_path());  // the temporary file cannot be opened for writing
  auto r = s.save(AppData{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Io);
  EXPECT_EQ(r.error().display(), "io: Is a directory (os error 21)");
  EXPECT_EQ(read_text(s.path()), kFullDocumentText);
}

TEST(Store, FailedRenameLeavesTheFileByteIdentical) {
  TempDir dir;
  Store s(dir / "app_state.json");
  ASSERT_TRUE(s.save(full_document()).ok());
  // A non-empty directory at the target cannot be replaced by a file.
  fs::rename(s.path(), dir / "kept.json");
  fs::create_directories(s.path() / "child");
  auto r = s.save(AppData{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("io: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(s.path() / "child"));
}

// A step that fails once the temporary file exists leaves neither it nor a changed state file.
TEST(Store, AFailedSaveTakesItsTemporaryFileAlong) {
  struct Case {
    const char* name;
    std::function<void(const Store&, const TempDir&)> break_it;
    std::string display;
    std::set<std::string> left;
    bool limit_file_size = false;
  } cases[] = {
      // Writes beyond one byte are refused (the file-size limit, its signal ignored).
      {"write", [](const Store&, const TempDir&) {}, "io: File too large (os error 27)", {"app_state.json"}, true},
      // A file cannot be renamed over a directory.
      {"rename",
       [](const Store& s, const TempDir& dir) {
         fs::rename(s.path(), dir / "kept.json");
         fs::create_directories(s.path() / "child");
       },
       "io: Is a directory (os error 21)", {"app_state.json", "kept.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store s(dir / "app_state.json");
    ASSERT_TRUE(s.save(full_document()).ok());
    c.break_it(s, dir);
    std::optional<testing_support::FileSizeLimit> limit;
    if (c.limit_file_size) limit.emplace(1);
    auto r = s.save(AppData{});
    limit.reset();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(dir_entries(dir.path()), c.left);
    if (fs::is_regular_file(s.path())) {
      EXPECT_EQ(read_text(s.path()), kFullDocumentText);
    } else {
      EXPECT_TRUE(fs::is_directory(s.path() / "child"));
    }
  }
}

TEST(Store, ParentThatIsAFileFailsWithIo) {
  TempDir dir;
  write_text(dir / "blocker", "x");
  Store s(dir / "blocker" / "app_state.json");
  auto r = s.save(AppData{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("io: ", 0), 0u) << r.error().display();
}

}  // namespace
