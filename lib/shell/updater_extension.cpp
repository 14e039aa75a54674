/*
 * Serves the page's updater commands. handle reads the arguments and looks up resource ids at
 * once, then starts a detached coroutine that settles the Reply later. check stores the found
 * Update and hands out its id; download takes that id and either stores a Payload under a new id
 * or goes straight on to install, which otherwise takes both ids. The coroutines share settings,
 * update and payload through shared pointers but hold the Application by reference, so it must
 * outlive them.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "shell/application.hpp"
#include "shell/arg_reader.hpp"
#include "shell/extensions.hpp"
#include "rt/runtime.hpp"
#include "shell/updater/updater.hpp"

namespace shell {
namespace {

namespace asio = boost::asio;
using updater::Update;

// The downloaded payload, held by the page under a resource id until it installs it.
struct Payload {
  // Not yet verified: updater::install checks the signature when the page asks for the install.
  std::string bytes;
};

// Progress of one download, sent to the page's channel as the transport's messages.
updater::DownloadEvents channel_events(Application& app, std::uint64_t channel) {
  updater::DownloadEvents events;
  events.started = [&app, channel](std::optional<std::uint64_t> length) {
    // The JSON is put together by hand, which works because only numbers are inserted and nothing
    // needs escaping. A length of 2048 gives {"contentLength":2048}; an unknown one gives an empty
    // object.
    std::string data = length ? "{\"contentLength\":" + std::to_string(*length) + "}" : "{}";
    app.send_to_channel(channel, "{\"event\":\"Started\",\"data\":" + data + "}");
  };
  events.progress = [&app, channel](std::uint64_t chunk) {
    app.send_to_channel(channel, "{\"event\":\"Progress\",\"data\":{\"chunkLength\":" + std::to_string(chunk) + "}}");
  };
  events.finished = [&app, channel] { app.send_to_channel(channel, "{\"event\":\"Finished\"}"); };
  return events;
}

class UpdaterExtension final : public Extension {
 public:
  // The settings are shared and const, so a running coroutine can keep them without a copy, even
  // past the life of this extension.
  UpdaterExtension(updater::Settings settings, asio::any_io_executor blocking)
      : settings_(std::make_shared<const updater::Settings>(std::move(settings))), blocking_(std::move(blocking)) {}

  std::string_view name() const override { return "updater"; }

  // True means the command was recognised, also when its arguments were rejected; false leaves the
  // reply untouched.
  bool handle(Application& app, std::string_view command, const jsonio::Value& args,
              const std::shared_ptr<Reply>& reply) override {
    if (command == "check") {
      asio::co_spawn(app.executor(), check(app, settings_, reply), asio::detached);
      return true;
    }
    if (command == "download" || command == "download_and_install") {
      ArgReader a(command, args);
      const std::uint64_t channel = a.u64("onEvent");
      const std::uint64_t rid = a.u64("rid");
      auto update = app.resources().get<Update>(rid);
      // An argument failure is reported before a bad id, since an id that did not read means
      // nothing. The command is reduced to a flag here, so the coroutine need not hold a view of
      // its text: "download" gives false, "download_and_install" true.
      if (!a) reply->reject(a.failure());
      else if (!update) reply->reject(ResourceTable::invalid_id_text(rid));
      else
        asio::co_spawn(app.executor(), download(app, blocking_, settings_, update, channel, command != "download", reply),
                       asio::detached);
      return true;
    }
    if (command == "install") {
      ArgReader a(command, args);
      const std::uint64_t update_rid = a.u64("updateRid");
      const std::uint64_t bytes_rid = a.u64("bytesRid");
      auto update = app.resources().get<Update>(update_rid);
      auto payload = app.resources().get<Payload>(bytes_rid);
      // Same order as above: arguments, then the update's id, then the payload's.
      if (!a) reply->reject(a.failure());
      else if (!update) reply->reject(ResourceTable::invalid_id_text(update_rid));
      else if (!payload) reply->reject(ResourceTable::invalid_id_text(bytes_rid));
      else asio::co_spawn(app.executor(), install(blocking_, settings_, update, payload, reply), asio::detached);
      return true;
    }
    return false;
  }

 private:
  using SettingsPtr = std::shared_ptr<const updater::Settings>;

  // The coroutines here are static and take their shared pointers by value, so the coroutine frame
  // owns what it needs across each suspension.
  static asio::awaitable<void> check(Application& app, SettingsPtr settings, std::shared_ptr<Reply> reply) {
    auto found = co_await updater::check(app.executor(), *settings);
    if (!found) {
      reply->reject(found.error());
      co_return;
    }
    // The result is good but holds no update, which the page sees as null.
    if (!*found) {
      reply->resolve_json("null");
      co_return;
    }
    auto update = std::make_shared<Update>(std::move(**found));
    // The id must exist before the answer is built, because the page passes it back to download or
    // install.
    const std::uint32_t rid = app.resources().add(update);
    reply->resolve_json(updater::to_page_json(*update, rid));
  }

  static asio::awaitable<void> download(Application& app, asio::any_io_executor blocking, SettingsPtr settings, std::shared_ptr<Update> update,
                                        std::uint64_t channel, bool then_install, std::shared_ptr<Reply> reply) {
    // Kept in this frame because updater::download takes the events by reference.
    const updater::DownloadEvents events = channel_events(app, channel);
    auto bytes = co_await updater::download(app.executor(), *settings, *update, events);
    if (!bytes) {
      reply->reject(bytes.error());
      co_return;
    }
    auto payload = std::make_shared<Payload>(Payload{std::move(*bytes)});
    // A plain download answers just the payload's id, a bare number that the page later sends as
    // bytesRid.
    if (!then_install) {
      reply->resolve_json(std::to_string(app.resources().add(payload)));
      co_return;
    }
    // The reply is left to install, so the page gets one answer for both steps.
    co_await install(std::move(blocking), settings, update, payload, reply);
  }

  static asio::awaitable<void> install(asio::any_io_executor blocking, SettingsPtr settings,
                                       std::shared_ptr<Update> update, std::shared_ptr<Payload> payload,
                                       std::shared_ptr<Reply> reply) {
    // File work: on the blocking pool, so the runtime's threads keep serving commands.
    auto job = [settings, update, payload] { return updater::install(*settings, *update, payload->bytes); };
    auto done = co_await rt::run_blocking_on(blocking, std::move(job));
    if (!done) reply->reject(done.error());
    else reply->resolve_json("null");
  }

  SettingsPtr settings_;
  asio::any_io_executor blocking_;
};

}  // namespace

std::unique_ptr<Extension> make_updater_extension(updater::Settings settings, boost::asio::any_io_executor blocking) {
  return std::make_unique<UpdaterExtension>(std::move(settings), std::move(blocking));
}

}  // namespace shell
