// The crash-report client by component: the project address, the envelope, the scope, the dump
// reader, and delivery to a real recording service on loopback.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreport/dsn.hpp"
#include "crashreport/dump_reader.hpp"
#include "crashreport/envelope.hpp"
#include "crashreport/scope.hpp"
#include "crashreport/transport.hpp"
#include "rt/runtime.hpp"
#include "support/capture_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(Dsn, AddressesAndRefusals) {
  struct Row {
    const char* text;
    const char* envelope;  // null: refused
    const char* key;
  };
  const Row rows[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.de.sentry.io/4508000000000001",
       "https://o1.ingest.de.sentry.io/api/4508000000000001/envelope/", "0123456789abcdef0123456789abcdef"},
      {"http://k@127.0.0.1:9000/silent/42", "http://127.0.0.1:9000/silent/api/42/envelope/", "k"},
      {"http://k:oldsecret@host/a/b/7/", "http://host/a/b/api/7/envelope/", "k"},
      {"http://k@[::1]:8080/3", "http://[::1]:8080/api/3/envelope/", "k"},
      {"", nullptr, nullptr},
      {"ftp://k@host/1", nullptr, nullptr},
      {"https://host/1", nullptr, nullptr},
      {"https://@host/1", nullptr, nullptr},
      {"https://k@host", nullptr, nullptr},
      {"https://k@host/", nullptr, nullptr},
      {"https://k@host/project", nullptr, nullptr},
      {"https://k@host:0/1", nullptr, nullptr},
      {"https://k@host:70000/1", nullptr, nullptr},
      {"https://k@host:/1", nullptr, nullptr},
      {"https://k@ho st/1", nullptr, nullptr},
      {"https://k,sentry_key=x@host/1", nullptr, nullptr},
      {"https://k@host/1?x=2", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    auto dsn = crashreport::Dsn::parse(r.text);
    if (!r.envelope) {
      ASSERT_FALSE(dsn) << r.text;
      EXPECT_TRUE(dsn.error().starts_with("invalid DSN: ")) << dsn.error();
      continue;
    }
    ASSERT_TRUE(dsn) << r.text << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), r.envelope) << r.text;
    EXPECT_EQ(dsn->auth_header("me/1"), std::string("Sentry sentry_version=7, sentry_client=me/1, sentry_key=") + r.key);
  }
}

TEST(Envelope, HeaderItemAndPayloadLinesWithTheExactLength) {
  auto dsn = crashreport::Dsn::parse("http://k:secret@127.0.0.1:9/p/5");
  ASSERT_TRUE(dsn);
  json event = {{"event_id", "abc"}, {"message", std::string("bad \xff utf-8 and\nnewline")}};
  std::string body = crashreport::make_envelope(event, *dsn, "2024-01-01T00:00:00.000Z");
  ASSERT_TRUE(body.ends_with("\n"));
  auto first = body.find('\n');
  auto second = body.find('\n', first + 1);
  auto third = body.find('\n', second + 1);
  EXPECT_EQ(third, body.size() - 1) << "three lines";
  json head = json::parse(body.substr(0, first));
  json item = json::parse(body.substr(first + 1, second - first - 1));
  std::string payload = body.substr(second + 1, third - second - 1);
  EXPECT_EQ(head, json({{"event_id", "abc"}, {"dsn", "http://k@127.0.0.1:9/p/5"}, {"sent_at", "2024-01-01T00:00:00.000Z"}}));
  EXPECT_EQ(item.at("type"), "event");
  EXPECT_EQ(item.at("length").get<std::size_t>(), payload.size());
  EXPECT_EQ(json::parse(payload).at("message"), "bad \xEF\xBF\xBD utf-8 and\nnewline");
  EXPECT_EQ(body.find("secret"), std::string::npos);
}

TEST(Scope, TagsAndTheLastHundredBreadcrumbs) {
  crashreport::Scope scope(100);
  EXPECT_EQ(scope.tags_snapshot(), nullptr);
  for (int i = 0; i < 150; ++i) scope.add_breadcrumb({{"message", "crumb " + std::to_string(i)}});
  scope.set_tag("origin", "webview");
  const std::string* first = scope.tags_snapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(json::parse(*first), json({{"origin", "webview"}}));
  scope.set_tag("origin", "webview");
  EXPECT_EQ(scope.tags_snapshot(), first) << "an unchanged tag publishes nothing new";
  scope.set_tag("b", "2");
  EXPECT_EQ(json::parse(*scope.tags_snapshot()), json({{"b", "2"}, {"origin", "webview"}}));
  EXPECT_EQ(json::parse(*first), json({{"origin", "webview"}})) << "an old snapshot stays readable";

  json event = {{"tags", {{"origin", "own"}}}};
  scope.apply(event);
  EXPECT_EQ(event.at("tags"), json({{"b", "2"}, {"origin", "own"}}));
  const json& crumbs = event.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().at("message"), "crumb 50");
  EXPECT_EQ(crumbs.back().at("message"), "crumb 149");
}

std::string field(const std::string& name, const std::string& value) {
  return name + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

std::string dump_text(const std::string& frames, const std::string& maps) {
  return "ZARVO-CRASH 1\n" + field("build", "b1") + field("time", "1700000000123") + field("signal", "11") +
         field("pc", "7f00001010") + field("tags", R"({"origin":"webview"})") + field("type", "St13runtime_error") +
         field("value", "boom\nline two") + field("frames", frames) + "maps\n" + maps;
}

TEST(DumpReader, ReadsWhatTheHandlerWrites) {
  const std::string maps =
      "55d000000000-55d000001000 r--p 00000000 08:01 1234   /opt/app/bin/zarvo\n"
      "55d000001000-55d000005000 r-xp 00001000 08:01 1234   /opt/app/bin/zarvo\n"
      "7f0000001000-7f0000002000 r-xp 00028000 08:01 99     /usr/lib/x86_64-linux-gnu/libc.so.6 (deleted)\n"
      "7ffc00000000-7ffc00001000 r-xp 00000000 00:00 0      [vdso]\n"
      "garbage line\n";
  auto dump = crashreport::parse_dump(dump_text("7f0000001010\n55d000001234\n", maps));
  ASSERT_TRUE(dump) << dump.error();
  EXPECT_EQ(dump->build, "b1");
  EXPECT_EQ(dump->unix_millis, 1700000000123u);
  EXPECT_EQ(dump->signal, SIGSEGV);
  EXPECT_EQ(dump->pc, 0x7f00001010u);
  EXPECT_EQ(dump->tags, R"({"origin":"webview"})");
  EXPECT_EQ(dump->exception_type, "St13runtime_error");
  EXPECT_EQ(dump->exception_value, "boom\nline two");
  EXPECT_EQ(dump->frames, (std::vector<std::uint64_t>{0x7f0000001010, 0x55d000001234}));

  auto layout = crashreport::parse_maps(dump->maps);
  ASSERT_EQ(layout.size(), 4u);
  struct Row {
    std::uint64_t address;
    const char* object;  // null: in no mapping
    std::uint64_t offset;
  };
  const Row rows[] = {
      {0x55d000001234, "zarvo", 0x1234},
      {0x55d000000010, "zarvo", 0x10},
      {0x7f0000001010, "libc.so.6", 0x28010},
      {0x7ffc00000008, "[vdso]", 0x8},
      {0x55d000005000, nullptr, 0},
      {0x10, nullptr, 0},
  };
  for (const Row& r : rows) {
    auto where = crashreport::locate(layout, r.address);
    if (!r.object) {
      EXPECT_FALSE(where) << std::hex << r.address;
      continue;
    }
    ASSERT_TRUE(where) << std::hex << r.address;
    EXPECT_EQ(crashreport::base_name(where->mapping->path), r.object);
    EXPECT_EQ(where->file_offset, r.offset) << std::hex << r.address;
  }
}

TEST(DumpReader, RefusesBrokenDumps) {
  const std::string whole = dump_text("1\n2\n", "");
  ASSERT_TRUE(crashreport::parse_dump(whole));
  std::vector<std::string> bad = {
      "",
      "garbage",
      std::string("\0\0\0\0", 4),
      "ZARVO-CRASH 2\n" + whole.substr(14),
      dump_text("1\nzz\n", ""),
      dump_text("1\n2", ""),
      std::string(whole).replace(whole.find("signal 2\n11"), 11, "signal 2\n99"),
      std::string(whole).replace(whole.find("build 2\n"), 8, "build 99999999999999999999\n"),
  };
  // Every cut short of the maps marker.
  for (std::size_t n = 1; n < whole.size(); n += 7)
    if (n < whole.find("maps\n") + 5) bad.push_back(whole.substr(0, n));
  for (const auto& bytes : bad) {
    auto dump = crashreport::parse_dump(bytes);
    EXPECT_FALSE(dump) << json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
    if (!dump) {
      EXPECT_TRUE(dump.error().starts_with("dump: ")) << dump.error();
    }
  }
}

// Delivery against the recording service: one report at a time, each bounded as a whole.
class Delivery : public ::testing::Test {
 protected:
  rt::Runtime rt;
  testing_support::CaptureServer service{rt};

  http::Request post(const std::string& mode, const std::string& body) {
    http::Request request;
    request.method = "POST";
    auto url = http::Url::parse(service.base(mode) + "/api/42/envelope/");
    EXPECT_TRUE(url);
    request.url = *url;
    request.body = body;
    return request;
  }
};

TEST_F(Delivery, AStallingServiceIsDroppedAtTheBoundAndTheNextReportStillGoes) {
  // Silent never answers; trickle answers one byte every 200 ms for ever, so only a bound
  // on the whole exchange ends it.
  for (const char* mode : {"silent", "trickle"}) {
    SCOPED_TRACE(mode);
    crashreport::TransportOptions options;
    options.exchange_bound = 1500ms;
    auto& transport = crashreport::Transport::start(options);
    ASSERT_TRUE(transport.submit(post(mode, "stalled")));
    ASSERT_TRUE(transport.submit(post("ok", "after")));
    json stalled = service.next();
    EXPECT_EQ(stalled.at("event"), "request");
    EXPECT_EQ(stalled.at("body"), "stalled");
    json gave_up = service.next();
    EXPECT_EQ(gave_up.at("event"), "gave_up") << gave_up.dump();
    EXPECT_EQ(gave_up.at("id"), stalled.at("id"));
    json after = service.next();
    EXPECT_EQ(after.at("event"), "request");
    EXPECT_EQ(after.at("body"), "after");
    EXPECT_TRUE(transport.wait_idle(30s));
  }
}

TEST_F(Delivery, AFailingServiceCostsOnlyItsReport) {
  auto& transport = crashreport::Transport::start({});
  ASSERT_TRUE(transport.submit(post("fail", "one")));
  ASSERT_TRUE(transport.submit(post("ok", "two")));
  EXPECT_EQ(service.next().at("body"), "one");
  EXPECT_EQ(service.next().at("body"), "two");
  EXPECT_TRUE(transport.wait_idle(30s));
  // No retry of the failed one.
  EXPECT_TRUE(service.available().empty());
}

TEST_F(Delivery, AFullQueueDropsWithoutBlocking) {
  crashreport::TransportOptions options;
  options.capacity = 3;
  options.exchange_bound = 60s;
  auto& transport = crashreport::Transport::start(options);
  ASSERT_TRUE(transport.submit(post("silent", "in flight")));
  // Once the service has it, the one delivery thread is busy with it.
  EXPECT_EQ(service.next().at("body"), "in flight");
  std::vector<bool> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(transport.submit(post("ok", "queued " + std::to_string(i))));
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, false, false}));
}

}  // namespace
