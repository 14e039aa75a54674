#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "shell/application.hpp"
#include "shell/extensions.hpp"
#include "rt/runtime.hpp"
#include "shell/updater/updater.hpp"

namespace shell {
namespace {

namespace asio = boost::asio;
using updater::Update;

// The downloaded payload, held by the page under a resource id until it installs it.
struct Payload {
  std::string bytes;
};

std::optional<std::uint64_t> number_arg(const jsonio::Value& args, std::string_view key) {
  if (args.type() != jsonio::Type::Object) return std::nullopt;
  for (const auto& [name, value] : args.members())
    if (name == key && value.type() == jsonio::Type::Number && value.as_number().kind == jsonio::NumberKind::Unsigned)
      return value.as_number().u;
  return std::nullopt;
}

template <class T>
std::shared_ptr<T> resource(Application& app, std::optional<std::uint64_t> rid) {
  return rid ? app.resources().get<T>(*rid) : nullptr;
}

// Progress of one download, sent to the page's channel as the transport's messages.
updater::DownloadEvents channel_events(Application& app, std::uint64_t channel) {
  updater::DownloadEvents events;
  events.started = [&app, channel](std::optional<std::uint64_t> length) {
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
  UpdaterExtension(updater::Settings settings, asio::any_io_executor blocking)
      : settings_(std::make_shared<const updater::Settings>(std::move(settings))), blocking_(std::move(blocking)) {}

  std::string_view name() const override { return "updater"; }

  bool handle(Application& app, std::string_view command, const jsonio::Value& args,
              const std::shared_ptr<Reply>& reply) override {
    if (command == "check") {
      asio::co_spawn(app.executor(), check(app, settings_, reply), asio::detached);
      return true;
    }
    if (command == "download" || command == "download_and_install") {
      auto channel = number_arg(args, "onEvent");
      auto update = resource<Update>(app, number_arg(args, "rid"));
      if (!channel || !update) {
        reply->reject(std::string(!channel ? "invalid args `onEvent` for command `" : "invalid args `rid` for command `") +
                      std::string(command) + "`");
        return true;
      }
      asio::co_spawn(app.executor(), download(app, blocking_, settings_, update, *channel, command != "download", reply),
                     asio::detached);
      return true;
    }
    if (command == "install") {
      auto update = resource<Update>(app, number_arg(args, "updateRid"));
      auto payload = resource<Payload>(app, number_arg(args, "bytesRid"));
      if (!update || !payload) {
        reply->reject(!update ? "invalid args `updateRid` for command `install`"
                              : "invalid args `bytesRid` for command `install`");
        return true;
      }
      asio::co_spawn(app.executor(), install(blocking_, settings_, update, payload, reply), asio::detached);
      return true;
    }
    return false;
  }

 private:
  using SettingsPtr = std::shared_ptr<const updater::Settings>;

  static asio::awaitable<void> check(Application& app, SettingsPtr settings, std::shared_ptr<Reply> reply) {
    auto found = co_await updater::check(app.executor(), *settings);
    if (!found) {
      reply->reject(found.error());
      co_return;
    }
    if (!*found) {
      reply->resolve_json("null");
      co_return;
    }
    auto update = std::make_shared<Update>(std::move(**found));
    const std::uint32_t rid = app.resources().add(update);
    reply->resolve_json(updater::to_page_json(*update, rid));
  }

  static asio::awaitable<void> download(Application& app, asio::any_io_executor blocking, SettingsPtr settings, std::shared_ptr<Update> update,
                                        std::uint64_t channel, bool then_install, std::shared_ptr<Reply> reply) {
    const updater::DownloadEvents events = channel_events(app, channel);
    auto bytes = co_await updater::download(app.executor(), *settings, *update, events);
    if (!bytes) {
      reply->reject(bytes.error());
      co_return;
    }
    auto payload = std::make_shared<Payload>(Payload{std::move(*bytes)});
    if (!then_install) {
      reply->resolve_json(std::to_string(app.resources().add(payload)));
      co_return;
    }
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
