#include "crashreport/client.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "crashreport/dump_event.hpp"
#include "crashreport/dump_format.hpp"
#include "crashreport/dump_reader.hpp"
#include "crashreport/elf_symbols.hpp"
#include "crashreport/envelope.hpp"
#include "crashreport/event.hpp"
#include "crashreport/fault_handler.hpp"
#include "rt/clock.hpp"
#include "rt/private_files.hpp"

namespace crashreport {
namespace {

std::atomic<Client*> g_client{nullptr};

// A dump is a few hundred KiB at most (the layout of a large process); anything bigger
// is not one of ours.
constexpr std::uintmax_t kMaxDumpBytes = 16u << 20;
// Dumps reported per start; the rest are removed unread.
constexpr std::size_t kMaxDumpsPerStart = 8;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxDumpBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

Client& Client::init(Options options) {
  static std::once_flag once;
  std::call_once(once, [&options] {
    // Never destroyed: faults on any thread and the transport may use it until the end.
    auto* client = new Client(std::move(options));
    g_client.store(client, std::memory_order_release);
    client->start();
  });
  return *g_client.load(std::memory_order_acquire);
}

Client* Client::current() { return g_client.load(std::memory_order_acquire); }

Client::Client(Options options) : options_(std::move(options)), scope_(options_.max_breadcrumbs) {}

void Client::start() {
  if (options_.dsn.empty()) return;
  auto dsn = Dsn::parse(options_.dsn);
  if (!dsn) return;
  dsn_ = std::move(*dsn);
  envelope_url_ = dsn_.envelope_url();
  if (!http::Url::parse(envelope_url_)) return;
  active_ = true;
  transport_ = &Transport::start(options_.transport);

  std::string id = own_build_id();
  build_ = id.empty() ? options_.release : options_.release + "+" + id;

  if (options_.crashes_dir.empty()) return;
  // A dump holds the process's memory layout and the fault's text: the user's alone.
  if (!rt::make_private_dir(options_.crashes_dir)) return;
  dump_path_ = options_.crashes_dir /
               (std::to_string(rt::unix_millis()) + "-" + std::to_string(::getpid()) + std::string(kDumpSuffix));
  FaultSetup setup;
  setup.dump_path = dump_path_.string();
  setup.build_id = build_;
  setup.enabled = options_.enabled;
  setup.scope = &scope_;
  install_fault_handlers(setup);
  report_earlier_dumps();
}

void Client::report_earlier_dumps() {
  std::vector<std::filesystem::path> dumps;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(options_.crashes_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() == kDumpSuffix && path != dump_path_) dumps.push_back(path);
  }
  std::sort(dumps.begin(), dumps.end());
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    std::optional<std::string> bytes = i < kMaxDumpsPerStart ? read_small_file(dumps[i]) : std::nullopt;
    // Gone before it is read further: one that cannot be handled gets one try, not one
    // per start.
    std::filesystem::remove(dumps[i], ec);
    if (!bytes) continue;
    auto dump = parse_dump(*bytes);
    // Another build's addresses would be named from the wrong files.
    if (!dump || dump->build != build_) continue;
    try {
      send(dump_event(*dump, options_.release, options_.environment));
    } catch (const std::exception&) {
      // A dump that cannot become an event is dropped; start-up goes on.
    }
  }
}

void Client::capture_message(std::string_view text, std::string_view level) {
  if (!active_) return;
  nlohmann::json event = event_head(level, options_.release, options_.environment, rt::unix_millis());
  event["message"] = std::string(text);
  scope_.apply(event);
  send(std::move(event));
}

void Client::capture_event(nlohmann::json event) {
  if (!active_) return;
  if (!event.is_object()) return;
  nlohmann::json head = event_head(event.value("level", "error"), options_.release, options_.environment,
                                   rt::unix_millis());
  for (auto& [key, value] : head.items())
    if (!event.contains(key)) event[key] = value;
  scope_.apply(event);
  send(std::move(event));
}

void Client::send(nlohmann::json event) {
  add_integrations(event);
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return;
    event = std::move(*kept);
  }
  http::Request request;
  request.method = "POST";
  auto url = http::Url::parse(envelope_url_);
  if (!url) return;
  request.url = std::move(*url);
  request.headers.push_back({"Content-Type", kEnvelopeContentType});
  request.headers.push_back(
      {"X-Sentry-Auth", dsn_.auth_header(std::string(kClientName) + "/" + std::string(kClientVersion))});
  request.secret_headers.push_back("X-Sentry-Auth");
  request.body = make_envelope(event, dsn_, rfc3339_utc(rt::unix_millis()));
  transport_->submit(std::move(request));
}

bool Client::wait_idle(std::chrono::milliseconds limit) { return !transport_ || transport_->wait_idle(limit); }

}  // namespace crashreport
