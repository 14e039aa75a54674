/*
 * Splits an update into three steps: check fetches a manifest and compares versions, download
 * pulls the payload into memory, and install verifies it and swaps the program file. The first two
 * are coroutines that share the get helper, so both insist on https; install is plain blocking
 * code. The Update that check answers carries the address download uses and the signature install
 * needs. Bytes from download stay unverified until install looks at them. Failures travel back as
 * text in the result.
 */
#include "shell/updater/updater.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <span>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/os_error.hpp"
#include "rt/replace_file.hpp"
#include "shell/updater/minisign.hpp"

namespace shell::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

using Fetched = rt::Result<std::unique_ptr<http::Response>, std::string>;

// Sends a GET for `address` and answers the response once its head is in; `failed`
// prefixes every error text. The final address (after redirects) must be https as well.
awaitable<Fetched> get(http::Client& client, std::string_view address, const std::string& what,
                       const std::string& failed, std::string_view accept) {
  // Parsed and tested before the client is used, so a refused address causes no traffic.
  auto url = http::Url::parse(address);
  if (!url || url->scheme != "https") co_return rt::err(what + " must be https: " + std::string(address));
  http::Request request;
  request.url = std::move(*url);
  request.headers.push_back({"Accept", std::string(accept)});
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return rt::err(failed + sent.error());
  std::unique_ptr<http::Response> response = std::move(*sent);
  if (response->url().scheme != "https")
    co_return rt::err(what + " must be https: " + response->url().to_string());
  co_return std::move(response);
}

// The Content-Length of a response, when it has a readable one.
std::optional<std::uint64_t> content_length(const http::Response& response) {
  auto text = response.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  // from_chars stops at the first character that is not a digit, so the end test refuses trailing
  // text: "120" gives 120, "12, 12" gives nothing. A number beyond 64 bits sets ec and gives
  // nothing too. Callers treat nothing as an unknown length and rely on their cap while reading.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

using Checked = rt::Result<std::optional<Update>, std::string>;

const std::string kCheckFailed = "update check failed: ";

// Both references are kept across suspensions; `current` is a local of check, which stays alive
// because check awaits this coroutine.
awaitable<Checked> check_without_deadline(asio::any_io_executor executor, const Settings& settings,
                                          const Version& current) {
  http::Client client(executor, settings.client);
  auto fetched = co_await get(client, settings.endpoint, "the update endpoint", kCheckFailed, "application/json");
  if (!fetched) co_return rt::err(std::move(fetched).error());
  std::unique_ptr<http::Response> response = std::move(*fetched);
  if (response->status() == 204) co_return std::optional<Update>();
  if (response->status() != 200) co_return rt::err(kCheckFailed + "status " + std::to_string(response->status()));

  const std::string too_large =
      "update manifest is larger than " + std::to_string(settings.max_manifest_bytes) + " bytes";
  auto announced = content_length(*response);
  // Two guards for one limit: an announced length is refused before the body is read, and the cap
  // given to read_all covers a response whose length is missing or unreadable.
  if (announced && *announced > settings.max_manifest_bytes) co_return rt::err(too_large);
  auto body = co_await response->read_all(settings.max_manifest_bytes);
  // The client's error is recognised by its exact text, so that both guards answer the same
  // message. If that text changed there, the case would fall through to the general failure below.
  if (!body && body.error() == "response body too large") co_return rt::err(too_large);
  if (!body) co_return rt::err(kCheckFailed + body.error());

  auto manifest = parse_manifest(*body, settings.target);
  if (!manifest) co_return rt::err(std::move(manifest).error());
  // An equal version is no update. With 1.2.0 running, a manifest offering 1.2.0+5 or 1.2.1-rc.1
  // differs: the first ties, since build metadata is ignored, and gives nothing; the second is
  // above and is offered.
  if (manifest->version <= current) co_return std::optional<Update>();
  Update update = std::move(manifest->update);
  // parse_manifest is not told the running version, so it is filled in here for to_page_json.
  update.current_version = settings.current_version;
  co_return std::optional<Update>(std::move(update));
}

}  // namespace

awaitable<Checked> check(asio::any_io_executor executor, const Settings& settings) {
  auto current = Version::parse(settings.current_version);
  if (!current) co_return rt::err("invalid current version: " + current.error());
  // An awaitable does not start until it is awaited, so the request begins only in the race below.
  auto work = check_without_deadline(executor, settings, *current);
  asio::steady_timer timer(executor, settings.check_timeout);
  auto expiry = timer.async_wait(asio::use_awaitable);
  // The first to finish wins and the other is cancelled; index 0 is the check, index 1 the timer.
  // A failed check returns its error as a value, which also ends the race, so its own text is
  // reported at once instead of a timeout.
  auto first = co_await (std::move(work) || std::move(expiry));
  if (first.index() == 1)
    co_return rt::err(kCheckFailed + "timed out after " + std::to_string(settings.check_timeout.count()) + " ms");
  co_return std::move(std::get<0>(first));
}

awaitable<rt::Result<std::string, std::string>> download(asio::any_io_executor executor, const Settings& settings,
                                                         const Update& update, const DownloadEvents& events) {
  http::Client client(executor, settings.client);
  const std::string failed = "update download failed: ";
  auto fetched = co_await get(client, update.url, "the update URL", failed, "application/octet-stream");
  if (!fetched) co_return rt::err(std::move(fetched).error());
  std::unique_ptr<http::Response> response = std::move(*fetched);
  if (response->status() != 200) co_return rt::err(failed + "status " + std::to_string(response->status()));

  const std::string too_large =
      "update payload is larger than " + std::to_string(settings.max_payload_bytes) + " bytes";
  auto announced = content_length(*response);
  if (announced && *announced > settings.max_payload_bytes) co_return rt::err(too_large);
  // Comes after the size test, so a payload refused for its announced length produces no events at
  // all.
  if (events.started) events.started(announced);
  std::string payload;
  while (true) {
    auto chunk = co_await response->read_some();
    if (!chunk) co_return rt::err(failed + chunk.error());
    // Two layers: a failed read is the outer error, while an empty optional inside a good result
    // marks the end of the body.
    if (!*chunk) break;
    // Written as a subtraction so it cannot wrap: each chunk is tested before it is appended, so
    // payload.size() stays within the cap. With a cap of 100 and 90 bytes held, a chunk of 10
    // passes and one of 11 is refused.
    if ((*chunk)->size() > settings.max_payload_bytes - payload.size()) co_return rt::err(too_large);
    payload += **chunk;
    if (events.progress) events.progress((*chunk)->size());
  }
  // The client already fails a body cut short of its length; this keeps the promise even
  // for a framing it let through.
  if (announced && payload.size() != *announced)
    co_return rt::err(failed + "connection closed before message completed");
  // Reached only with a complete body; a download that fails midway leaves started and progress
  // reports without a finished.
  if (events.finished) events.finished();
  co_return std::move(payload);
}

// "/opt/app/tool" gives "/opt/app/.tool.update". The same executable gives the same name each
// time.
fs::path temporary_path(const fs::path& executable) {
  // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
  std::string name = ".";
  name += executable.filename().string();
  name += ".update";
  return executable.parent_path() / name;
}

rt::Result<void, std::string> install(const Settings& settings, const Update& update, std::string_view payload) {
  auto key = PublicKey::parse(settings.pubkey);
  if (!key) return rt::err(std::move(key).error());
  // The key comes from the program's own settings, the signature from the update, so a manifest
  // cannot bring its own key.
  if (auto verified = verify_signature(*key, update.signature, payload); !verified)
    return rt::err(std::move(verified).error());

  // An installed program is often reached through a link; the file it leads to is the one
  // to replace, or the link would turn into a plain copy.
  std::error_code ec;
  fs::path target = fs::canonical(settings.executable, ec);
  struct stat st{};
  // Runs only when the path resolved, and puts its errno into the same ec, so one branch reports
  // either failure.
  if (!ec && ::stat(target.c_str(), &st) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec)
    return rt::err("cannot find the program to replace: " + settings.executable.string() + ": " +
                   rt::os_error_text(ec.value()));

  auto data = std::as_bytes(std::span(payload.data(), payload.size()));
  // The temporary path is built from the resolved target, not from settings.executable, which may
  // be a link in another directory. The mask drops the file type and keeps the permission, setuid,
  // setgid and sticky bits: 0100755 becomes 0755.
  auto written = rt::replace_file_exact_mode(target, temporary_path(target), data, st.st_mode & 07777);
  if (!written)
    return rt::err("cannot install the update at " + target.string() + ": " + rt::os_error_text(written.error()));
  return {};
}

std::string to_page_json(const Update& update, std::uint32_t rid) {
  // An empty string stands for a missing field, so the page gets null for both.
  auto absent_as_null = [](const std::string& s) {
    return s.empty() ? jsonio::ordered_json() : jsonio::ordered_json(s);
  };
  jsonio::ordered_json j;
  j["rid"] = rid;
  j["currentVersion"] = update.current_version;
  j["version"] = update.version;
  j["date"] = absent_as_null(update.date);
  j["body"] = absent_as_null(update.body);
  j["rawJson"] = update.raw_json;
  return jsonio::dump_compact(j);
}

}  // namespace shell::updater
