#include "host_shell.hpp"

#include "shell/url_opener.hpp"

namespace e2e_host {

rt::Result<void, std::string> HostAppHandle::emit(std::string_view event, const jsonio::ordered_json& payload) {
  pages_->emit(event, jsonio::dump_compact(payload));
  return {};
}

rt::Result<void, std::string> HostAppHandle::open_url(std::string_view url) {
  records_->opened(std::string(url));
  return {};
}

namespace {

// One call's page as the router reaches it: the session's own listeners, the scripted
// updater's held values and the session's outbox for channel messages.
class HostPage final : public shell::PageEnd {
 public:
  HostPage(std::shared_ptr<PageSession> page, ScriptedUpdater& updater) : page_(std::move(page)), updater_(updater) {}
  shell::EventHub& events() override { return page_->events(); }
  bool close_resource(std::uint64_t rid) override { return updater_.close(rid); }
  void send_to_channel(std::uint64_t channel, std::string message_json) override {
    page_->send_to_channel(channel, message_json);
  }

 private:
  std::shared_ptr<PageSession> page_;
  ScriptedUpdater& updater_;
};

}  // namespace

HostShell::HostShell(shell::AppConfig config, app::DispatchContext context, std::shared_ptr<HostRecords> records,
                     std::shared_ptr<ScriptedUpdater> updater)
    : config_(std::move(config)),
      context_(std::move(context)),
      records_(std::move(records)),
      updater_(std::move(updater)),
      router_(config_) {
  router_.set_command_handler([this](shell::Invocation& call) { return app::dispatch_command(context_, call); });
  // The window's opener, with the window's checks; what it would open is recorded.
  router_.add_extension("opener", [this](shell::PageEnd&, std::string_view command, const jsonio::Value& args,
                                         const std::shared_ptr<shell::Reply>& reply) {
    if (command != "open_url") return false;
    auto request = shell::read_open_request(config_, command, args);
    if (!request) {
      reply->reject(request.error());
      return true;
    }
    records_->opened(request->url);
    reply->resolve_json("null");
    return true;
  });
  router_.add_extension("process", [this](shell::PageEnd&, std::string_view command, const jsonio::Value&,
                                          const std::shared_ptr<shell::Reply>& reply) {
    if (command != "restart") return false;
    records_->restarted();
    reply->resolve_json("null");
    return true;
  });
  router_.add_extension("updater", [this](shell::PageEnd& page, std::string_view command, const jsonio::Value& args,
                                          const std::shared_ptr<shell::Reply>& reply) {
    // The scripted answer and its channel messages are sent before handle() returns.
    return updater_->handle(command, args, reply, [&page](std::uint64_t channel, std::string message) {
      page.send_to_channel(channel, std::move(message));
    });
  });
}

void HostShell::take(const std::shared_ptr<PageSession>& page, std::uint64_t call, std::string text,
                     MainThread& main) {
  std::weak_ptr<PageSession> to = page;
  auto reply = std::make_shared<shell::Reply>([to, call](bool ok, std::string answer) {
    if (auto p = to.lock()) p->answer(call, ok, answer);
  });
  main.post([this, page, reply, text = std::move(text)]() mutable {
    HostPage end(page, *updater_);
    router_.route_message(end, text, reply);
  });
}

}  // namespace e2e_host
