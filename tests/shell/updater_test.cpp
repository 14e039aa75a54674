// The updater against a real https release host on 127.0.0.1 (node, the test CA), with a
// manifest and payload signed in the test, and installs into a temporary directory.

#include "shell/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rt/runtime.hpp"
#include "rt/test_support.hpp"
#include "support/node_server.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "update_signing.hpp"

namespace {

namespace fs = std::filesystem;
using shell::updater::DownloadEvents;
using shell::updater::Settings;
using shell::updater::Update;
// Temporary directories, file reads and writes, modes.
using namespace testing_support;
using Names = std::set<std::string>;
using rt_test::run;

// Runs the updater's three steps, check, download and install, against a local https server and a
// throwaway program file. A test writes a manifest and payload into the served directory, takes
// fresh settings pointing at them, changes what it wants to go wrong, and compares the result or
// the exact error text. The steps are separate: check reads the manifest, download returns the
// bytes in memory, and install verifies the signature and replaces the file. Several tests
// therefore fill in by hand just the Update fields their step needs. After failures the install
// directory is compared as a whole.
std::string cert(const std::string& name) { return std::string(ZARVO_TEST_CERTS_DIR) + "/" + name; }

// What a download reported, in order.
struct Reports {
  std::vector<std::string> log;
  // The sum over all progress calls, kept apart from the log because the log folds those calls
  // together.
  std::uint64_t bytes = 0;

  // The callbacks point back at this object, so it must stay in place until the download has
  // ended.
  DownloadEvents events() {
    return {[this](std::optional<std::uint64_t> n) { log.push_back(n ? "started " + std::to_string(*n) : "started"); },
            [this](std::uint64_t n) {
              // How many chunks arrive depends on the network, so a run of them is logged once:
              // three chunks give one "progress" entry.
              if (log.empty() || log.back() != "progress") log.push_back("progress");
              bytes += n;
            },
            [this] { log.push_back("finished"); }};
  }
};

const std::string kOldProgram = "#!/bin/sh\necho old\n";

// The order of the members matters. The host is given the runtime's executor and the path of the
// served directory, so both come before it and, as members are destroyed in reverse, outlive it.
// The executable's path likewise needs install_dir first.
class UpdaterTest : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
  TempDir served;
  TempDir install_dir;
  testing_support::NodeServer host{rt.executor(), "update_server.mjs",
                                   {{"FIXTURE_UPDATE_DIR", served.path().string()},
                                    {"FIXTURE_TLS_CERT", cert("localhost.pem")},
                                    {"FIXTURE_TLS_KEY", cert("localhost.key")}}};
  updater_test::Signer signer;
  fs::path executable = install_dir / "zarvo";

  void SetUp() override {
    write_text(executable, kOldProgram);
    // chmod is not subject to the umask, so the program starts with exactly 0775 on every machine.
    ASSERT_EQ(::chmod(executable.c_str(), 0775), 0);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(host.port()) + path; }

  // Builds a new value on each call, so a test can alter its copy without touching another's. The
  // running version is 1.0.2, which makes 1.0.3 an update.
  Settings settings() const {
    Settings s;
    s.endpoint = url("/files/latest.json");
    s.pubkey = signer.public_key_setting();
    s.current_version = "1.0.2";
    s.executable = executable;
    // The host's certificate is vouched for by the test CA, which the system does not know;
    // without this file the TLS handshake would fail.
    s.client.extra_ca_file = cert("ca.pem");
    s.client.connect_timeout = std::chrono::seconds(10);
    s.client.read_timeout = std::chrono::seconds(10);
    return s;
  }

  // A manifest offering `version` for linux-x86_64 with the payload at `payload_path`.
  std::string manifest(const std::string& version, const std::string& payload_path, const std::string& signature) const {
    // The entry for the other platform has its own signature and address, so picking the wrong one
    // would show in the result. Values are pasted in without escaping and must not contain quotes
    // or backslashes; Base64 has neither.
    return R"({"version":")" + version + R"(","notes":"Faster start","pub_date":"2026-12-01T00:00:00Z",)" +
           R"("platforms":{"darwin-aarch64":{"signature":"x","url":"https://example.invalid/a"},)" +
           R"("linux-x86_64":{"signature":")" + signature + R"(","url":")" + url(payload_path) + R"("}}})";
  }

  // The signature is made from the same payload that is written, so a test that wants a mismatch
  // has to change one of them afterwards.
  void publish(const std::string& version, const std::string& payload) {
    write_text(served / "zarvo.bin", payload);
    write_text(served / "latest.json", manifest(version, "/files/zarvo.bin", signer.sign_setting(payload)));
  }

  // Three outcomes are possible: an error, success with an empty optional when there is nothing
  // newer, and success with an Update. Tests look at ok() before has_value().
  rt::Result<std::optional<Update>, std::string> check(const Settings& s) {
    return run(rt, shell::updater::check(rt.executor(), s));
  }
  rt::Result<std::string, std::string> download(const Settings& s, const Update& u, Reports& reports) {
    // A local of this function, so the callbacks stay alive until run has seen the download
    // through.
    DownloadEvents events = reports.events();
    return run(rt, shell::updater::download(rt.executor(), s, u, events));
  }

  // The executable is as it was and nothing else is beside it.
  void expect_untouched(const Names& others = {}) {
    EXPECT_EQ(read_text(executable), kOldProgram);
    EXPECT_EQ(mode_of(executable), 0775u);
    // The full listing is compared, so a temporary file left behind fails the test; others names
    // the extra entries a test put there itself.
    Names expected = others;
    expected.insert("zarvo");
    EXPECT_EQ(dir_entries(install_dir.path()), expected);
  }
};

TEST_F(UpdaterTest, FindsDownloadsAndInstallsANewerVersion) {
  // Under this mask a file created with 0775 would come out as 0755, so the expected mode shows
  // that the mask does not get its way.
  Umask mask(022);  // the installed file must keep 0775 anyway
  // Big enough to arrive in several chunks.
  std::string payload = "#!/bin/sh\necho new\n" + std::string(300000, '#');
  publish("1.0.3", payload);
  Settings s = settings();

  auto found = check(s);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  // The first star opens the Result, the second the optional. This is a reference into found,
  // which therefore has to stay in scope through the download and the install.
  const Update& u = **found;
  EXPECT_EQ(u.current_version, "1.0.2");
  EXPECT_EQ(u.version, "1.0.3");
  EXPECT_EQ(u.date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(u.body, "Faster start");
  EXPECT_EQ(u.url, url("/files/zarvo.bin"));
  EXPECT_EQ(u.signature, signer.sign_setting(payload));
  // The manifest as it came, member order included.
  EXPECT_EQ(jsonio::dump_compact(u.raw_json), read_text(served / "latest.json"));

  Reports reports;
  auto bytes = download(s, u, reports);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, payload);
  // The payload is 19 + 300000 bytes long, so the first entry reads "started 300019".
  EXPECT_EQ(reports.log, (std::vector<std::string>{"started " + std::to_string(payload.size()), "progress", "finished"}));
  EXPECT_EQ(reports.bytes, payload.size());
  expect_untouched();  // downloading writes nothing

  // Works from the bytes in memory, and checks them against the signature in u and the public key
  // in s before replacing anything.
  auto installed = shell::updater::install(s, u, *bytes);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_text(executable), payload);
  EXPECT_EQ(mode_of(executable), 0775u);
  EXPECT_EQ(dir_entries(install_dir.path()), (Names{"zarvo"}));
}

TEST_F(UpdaterTest, AnswersTheCheckForThePage) {
  // Leaves out the notes and the date, which must reach the page as null, and adds an unknown
  // member whose inner keys are out of alphabetical order, which must come through unchanged. The
  // signature is no real one, and the check does not mind: it is verified at install.
  write_text(served / "latest.json", R"({"version":"v1.0.3","platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://h/p"}},"x":[1,{"b":2,"a":1}]})");
  auto found = check(settings());
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  // The 7 is the caller's resource id and is simply passed through as rid.
  EXPECT_EQ(shell::updater::to_page_json(**found, 7),
            R"({"rid":7,"currentVersion":"1.0.2","version":"v1.0.3","date":null,"body":null,)"
            R"("rawJson":{"version":"v1.0.3","platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://h/p"}},"x":[1,{"b":2,"a":1}]}})");
}

// Only a version above the running one is an update; a pre-release is below its release.
TEST_F(UpdaterTest, OffersOnlyAHigherVersion) {
  struct Case {
    std::string current, offered;
    bool update;
  };
  // Pre-release numbers compare as numbers: rc.10 is above rc.2, though as text it would sort
  // below. Build metadata does not count, so 1.0.2+build.9 equals 1.0.2, and a leading v is
  // accepted.
  const std::vector<Case> cases = {
      {"1.0.2", "1.0.3", true},        {"1.0.2", "v1.0.3", true},       {"1.0.2", "1.0.2", false},
      {"1.0.2", "v1.0.2", false},      {"1.0.2", "1.0.1", false},       {"1.0.2", "0.9.9", false},
      {"1.0.2", "1.0.3-beta.1", true}, {"1.0.2", "1.0.2-rc.1", false},  {"1.0.3-rc.1", "1.0.3", true},
      {"1.0.3-rc.1", "1.0.3-rc.2", true}, {"1.0.3-rc.2", "1.0.3-rc.10", true}, {"1.0.3", "1.0.3-rc.9", false},
      {"1.0.2", "1.0.2+build.9", false}, {"1.0.2", "1.0.10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.offered);
    write_text(served / "latest.json", manifest(c.offered, "/files/zarvo.bin", "c2ln"));
    Settings s = settings();
    s.current_version = c.current;
    auto found = check(s);
    ASSERT_TRUE(found.ok()) << found.error();
    // An older or equal version is a successful check without an update, not an error.
    ASSERT_EQ(found->has_value(), c.update);
    if (c.update) {
      // The version is handed on as the manifest spells it, a leading v included.
      EXPECT_EQ((*found)->version, c.offered);
    }
  }
}

TEST_F(UpdaterTest, RefusesABadManifest) {
  // A sound entry, so that the rows using it fail only for the reason they name.
  const std::string ok_platform = R"("linux-x86_64":{"signature":"c2ln","url":"https://h/p"})";
  const std::string prefix = "invalid update manifest: ";
  struct Case {
    std::string name, text, expected;
  };
  // A missing field is reported at the brace that closes the object lacking it. Without the
  // version the text is 14 + 55 + 2 = 71 characters long, and the error stands at column 71.
  // Nesting is refused at the 128th bracket. The last two rows carry no position, because the
  // version and https rules apply to values that were already read.
  const std::vector<Case> cases = {
      {"not JSON", "<html>", prefix + "expected value at line 1 column 1"},
      {"trailing text", R"({"version":"1.0.3","platforms":{}} x)", prefix + "trailing characters at line 1 column 36"},
      {"too deep", std::string(200, '[') + std::string(200, ']'), prefix + "recursion limit exceeded at line 1 column 128"},
      {"not an object", "[]", prefix + "invalid type: sequence, expected an update manifest at line 1 column 2"},
      {"missing version", "{\"platforms\":{" + ok_platform + "}}",
       prefix + "missing field `version` at line 1 column 71"},
      {"missing platforms", R"({"version":"1.0.3"})", prefix + "missing field `platforms` at line 1 column 19"},
      {"missing platform", R"({"version":"1.0.3","platforms":{"darwin-aarch64":{"signature":"c2ln","url":"https://h/p"}}})",
       prefix + "missing field `linux-x86_64` at line 1 column 90"},
      {"missing url", R"({"version":"1.0.3","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
       prefix + "missing field `url` at line 1 column 67"},
      {"missing signature", R"({"version":"1.0.3","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       prefix + "missing field `signature` at line 1 column 68"},
      {"url not a string", R"({"version":"1.0.3","platforms":{"linux-x86_64":{"signature":"c2ln","url":7}}})",
       prefix + "invalid type: integer `7`, expected a string at line 1 column 74"},
      {"platform given twice", "{\"version\":\"1.0.3\",\"platforms\":{" + ok_platform + "," + ok_platform + "}}",
       prefix + "duplicate field `linux-x86_64` at line 1 column 143"},
      {"bad version", "{\"version\":\"1.0\",\"platforms\":{" + ok_platform + "}}", prefix + "invalid version `1.0`"},
      {"cleartext url", R"({"version":"1.0.3","platforms":{"linux-x86_64":{"signature":"c2ln","url":"http://h/p"}}})",
       prefix + "the update URL must be https: http://h/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(served / "latest.json", c.text);
    auto found = check(settings());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), c.expected);
  }
}

// A manifest above the cap is refused whether its length is announced or not.
TEST_F(UpdaterTest, RefusesATooLargeManifest) {
  publish("1.0.3", "payload");
  for (const std::string route : {"/files/latest.json", "/chunked/latest.json"}) {
    SCOPED_TRACE(route);
    Settings s = settings();
    s.endpoint = url(route);
    // One byte less than the file holds. The chunked route announces no length, so there the cap
    // can only be noticed while reading.
    s.max_manifest_bytes = read_text(served / "latest.json").size() - 1;
    auto found = check(s);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "update manifest is larger than " + std::to_string(s.max_manifest_bytes) + " bytes");
    s.max_manifest_bytes += 1;  // exactly the cap is fine
    auto at_cap = check(s);
    EXPECT_TRUE(at_cap.ok()) << at_cap.error();
  }
}

TEST_F(UpdaterTest, TakesStatusesOtherThan200AsNoUpdateOrAnError) {
  struct Case {
    std::string route;
    std::optional<std::string> error;  // none: no update
  };
  // Status 204 means there is nothing newer and counts as success; the other statuses here become
  // errors that name the number.
  const std::vector<Case> cases = {
      {"/status/204", std::nullopt},
      {"/status/404", "update check failed: status 404"},
      {"/status/500", "update check failed: status 500"},
      {"/files/absent.json", "update check failed: status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Settings s = settings();
    s.endpoint = url(c.route);
    auto found = check(s);
    ASSERT_EQ(found.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(found.error(), *c.error);
    } else {
      EXPECT_FALSE(found->has_value());
    }
  }
  Settings s = settings();
  // Same host and port, only the scheme differs. The expected text names the endpoint rather than
  // a failed connection, so it is the scheme that is refused.
  s.endpoint = "http://127.0.0.1:" + std::to_string(host.port()) + "/files/latest.json";
  auto cleartext = check(s);
  ASSERT_FALSE(cleartext.ok());
  EXPECT_EQ(cleartext.error(), "the update endpoint must be https: " + s.endpoint);
}

// A host that sends the head and then holds the body cannot keep the check open past its
// deadline, even while each single wait of the client is still allowed.
TEST_F(UpdaterTest, GivesUpACheckThatTakesTooLong) {
  publish("1.0.3", "payload");
  Settings s = settings();
  s.endpoint = url("/stall/latest.json");
  // Far longer than the 300 ms allowed for the whole check, so only that overall deadline can end
  // it and the error must name it.
  s.client.read_timeout = std::chrono::seconds(60);
  s.check_timeout = std::chrono::milliseconds(300);
  auto found = check(s);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "update check failed: timed out after 300 ms");
}

TEST_F(UpdaterTest, FollowsARedirectAndReadsAChunkedPayload) {
  std::string payload(70000, 'p');
  publish("1.0.3", payload);
  for (const std::string route : {"/redirect/zarvo.bin", "/chunked/zarvo.bin"}) {
    SCOPED_TRACE(route);
    Update u;
    // The address is all a download needs from the Update; the signature stays empty because it
    // plays no part before the install.
    u.url = url(route);
    Reports reports;
    auto bytes = download(settings(), u, reports);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, payload);
    EXPECT_EQ(reports.bytes, payload.size());
    // A chunked answer has no length to announce, so its first report comes without a number; the
    // redirected one gives the size of the final body.
    std::string started = route.starts_with("/chunked") ? "started" : "started " + std::to_string(payload.size());
    EXPECT_EQ(reports.log, (std::vector<std::string>{started, "progress", "finished"}));
  }
}

// A hostile or broken host: the body stops short, runs past the cap, or is an error.
TEST_F(UpdaterTest, FailsACutOversizedOrRefusedDownload) {
  std::string payload(200000, 'p');
  publish("1.0.3", payload);
  struct Case {
    std::string route;
    std::uint64_t cap;
    std::string expected;
    std::vector<std::string> log;  // what was reported before the failure
  };
  const std::string too_large = "update payload is larger than 100000 bytes";
  // A cap of 1 << 30 is far above the 200000 byte payload, so those rows cannot fail because of
  // size. No row logs "finished": it belongs to complete downloads. A bad status is refused before
  // "started" is reported.
  const std::vector<Case> cases = {
      {"/cut/zarvo.bin", 1 << 30, "update download failed: connection closed before message completed",
       {"started 200000", "progress"}},
      // Announced: refused before any of the body is read.
      {"/files/zarvo.bin", 100000, too_large, {}},
      {"/chunked/zarvo.bin", 100000, too_large, {"started", "progress"}},
      {"/status/404", 1 << 30, "update download failed: status 404", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Settings s = settings();
    s.max_payload_bytes = c.cap;
    Update u;
    u.url = url(c.route);
    Reports reports;
    auto bytes = download(s, u, reports);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.expected);
    EXPECT_EQ(reports.log, c.log);
    // Bytes beyond the cap are never reported, even when the limit is crossed in the middle of a
    // chunked body.
    EXPECT_LE(reports.bytes, c.cap);
  }
  Update cleartext;
  cleartext.url = "http://127.0.0.1:" + std::to_string(host.port()) + "/files/zarvo.bin";
  Reports reports;
  auto bytes = download(settings(), cleartext, reports);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "the update URL must be https: " + cleartext.url);
  expect_untouched();
}

// Whatever is wrong with the signature, the program stays as it was and nothing is left
// beside it.
TEST_F(UpdaterTest, InstallsNothingWithoutAGoodSignature) {
  const std::string payload = "#!/bin/sh\necho new\n";
  updater_test::Signer other;
  struct Case {
    std::string name, signature, payload, pubkey, expected;
  };
  // The comment changes after signing, so the payload's signature still holds and only the global
  // one, which covers the comment, fails.
  auto swapped_comment = [&] {
    auto p = signer.fields(payload);
    p.trusted_comment = "timestamp:1\tfile:old";
    return p.setting();
  };
  const std::string ours = signer.public_key_setting();
  const std::vector<Case> cases = {
      {"wrong key id", other.sign_setting(payload), payload, ours,
       "wrong key id: the update is signed by key " + other.key_id() + ", expected " + signer.key_id()},
      {"tampered payload", signer.sign_setting(payload), payload + " ", ours,
       "update signature does not match the payload"},
      {"bad global signature", swapped_comment(), payload, ours,
       "update signature's trusted comment does not match its global signature"},
      {"not a signature", "c2ln", payload, ours,
       "invalid update signature: expected an untrusted comment, a signature, a trusted comment and a global signature"},
      {"broken public key", signer.sign_setting(payload), payload, "AAAA", "invalid updater public key: expected a comment line and a key line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = settings();
    s.pubkey = c.pubkey;
    Update u;
    u.signature = c.signature;
    // Nothing was downloaded here: install does its own verification on whatever bytes it is
    // handed.
    auto r = shell::updater::install(s, u, c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // Checked after each case, since a program changed by one case would otherwise be blamed on a
    // later one.
    expect_untouched();
  }
}

// A write that fails (here: a directory holds the temporary file's name) leaves the
// program as it was; what was in the way is not ours to remove.
TEST_F(UpdaterTest, AFailedWriteLeavesTheProgramAsItWas) {
  const std::string payload = "#!/bin/sh\necho new\n";
  // The name comes from the updater itself, so the obstacle stands exactly where the write will
  // go. It is expected in the program's own directory, thus on the same file system, where a
  // rename can replace a file in one step.
  fs::path temp = shell::updater::temporary_path(executable);
  EXPECT_EQ(temp.parent_path(), install_dir.path());
  fs::create_directory(temp);
  Update u;
  // A good signature, so that verification passes and the failure comes from the file system.
  u.signature = signer.sign_setting(payload);
  auto r = shell::updater::install(settings(), u, payload);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot install the update at " + executable.string() + ": Is a directory (os error 21)");
  // The directory in the way is the one extra name allowed beside the program.
  expect_untouched({temp.filename().string()});
  EXPECT_TRUE(fs::is_directory(temp));

  Settings missing = settings();
  // Nothing exists at this path. The update replaces a program and does not create one, and the
  // error differs from that of a failed write.
  missing.executable = install_dir / "gone";
  auto absent = shell::updater::install(missing, u, payload);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "cannot find the program to replace: " + missing.executable.string() +
                                ": No such file or directory (os error 2)");
}

// Started through a link, the update replaces the file the link leads to and the link stays.
TEST_F(UpdaterTest, InstallsThroughALink) {
  const std::string payload = "#!/bin/sh\necho new\n";
  // The link gets a directory of its own, so the listing of install_dir at the end shows only what
  // the install did beside the real file.
  TempDir bin;
  fs::create_symlink(executable, bin / "zarvo");
  Settings s = settings();
  s.executable = bin / "zarvo";
  Update u;
  u.signature = signer.sign_setting(payload);
  auto r = shell::updater::install(s, u, payload);
  ASSERT_TRUE(r.ok()) << r.error();
  // Replacing the file by the link's own path would have turned the link into a regular file and
  // left the real program old.
  EXPECT_TRUE(fs::is_symlink(bin / "zarvo"));
  EXPECT_EQ(read_text(executable), payload);
  EXPECT_EQ(mode_of(executable), 0775u);
  EXPECT_EQ(dir_entries(install_dir.path()), (Names{"zarvo"}));
}

}  // namespace
