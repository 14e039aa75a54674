#pragma once
// The self-updater: asks a release host for its manifest, downloads the payload it names
// and replaces the running program's file with it once its signature checks out. No GTK
// here; the window shell's updater commands call these and keep the found update behind a
// resource id.
//
// Every request is bounded: the client's connect and read waits, a cap on the manifest's
// size and one on the payload's. Only https addresses are used, also after redirects.
// The settings and the update passed by reference must outlive the call.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/client.hpp"
#include "rt/result.hpp"
#include "shell/updater/manifest.hpp"

namespace shell::updater {

struct Settings {
  std::string endpoint;         // https address of the manifest ("latest.json")
  std::string pubkey;           // Base64 of the whole minisign public key file
  std::string current_version;  // the running program's version, e.g. "1.0.2"
  std::string target = "linux-x86_64";  // the manifest's platform key
  std::filesystem::path executable;     // the file install replaces (a link is followed)
  http::ClientOptions client;           // tests add their CA here
  std::size_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_payload_bytes = 1ull << 30;
  // The longest a whole check may take (connect, head and manifest), so a host that
  // trickles its answer cannot hold the check open; the client's waits bound each read.
  std::chrono::milliseconds check_timeout{std::chrono::seconds(60)};
};

// Asks for the manifest. Nothing when the host answers 204 or offers a version that is
// not above `current_version` (pre-releases count below their release). Texts:
//   "invalid current version: invalid version `{text}`", "the update endpoint must be https: {url}",
//   "update check failed: {transport error}", "update check failed: status {N}",
//   "update check failed: timed out after {N} ms",
//   "update manifest is larger than {N} bytes", and parse_manifest's texts.
boost::asio::awaitable<rt::Result<std::optional<Update>, std::string>> check(boost::asio::any_io_executor executor,
                                                                             const Settings& settings);

// Reports of one download, called on the runtime's threads in order: started once the
// response head is in (with its Content-Length, if any), progress with the length of each
// chunk of the body, finished once the whole body is in. Any may be empty.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::uint64_t)> progress;
  std::function<void()> finished;
};

// Fetches the payload into memory (nothing touches the disk) and answers its bytes. A
// body that ends before its Content-Length is an error, and so is one above
// max_payload_bytes (refused from the Content-Length before any of it is read, when it
// is given). The signature is not checked here: install does that. Texts:
//   "update download failed: {transport error}", "update download failed: status {N}",
//   "update payload is larger than {N} bytes", "the update URL must be https: {url}".
boost::asio::awaitable<rt::Result<std::string, std::string>> download(boost::asio::any_io_executor executor,
                                                                      const Settings& settings, const Update& update,
                                                                      const DownloadEvents& events);

// Where install writes the new program before it takes the old one's name: beside it, so
// the rename stays on one file system.
std::filesystem::path temporary_path(const std::filesystem::path& executable);

// Checks `payload` against the update's signature first and writes nothing unless it
// verifies; then writes it to temporary_path (beside the executable, link followed),
// flushes it, gives it the executable's permission bits, renames it over the executable
// and flushes the directory. On any failure the executable is as it was and the temporary
// is gone. Blocking: run it on the blocking pool. Texts: verify_signature's, the public
// key's, "cannot find the program to replace: {path}: {os error}",
// "cannot install the update at {path}: {os error}".
rt::Result<void, std::string> install(const Settings& settings, const Update& update, std::string_view payload);

// The check's answer for the page:
// {"rid", "currentVersion", "version", "date", "body", "rawJson"}, with date and body null
// when the manifest had none.
std::string to_page_json(const Update& update, std::uint32_t rid);

}  // namespace shell::updater
