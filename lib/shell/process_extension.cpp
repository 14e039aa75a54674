#include "shell/application.hpp"
#include "shell/extensions.hpp"

namespace shell {
namespace {

class ProcessExtension final : public Extension {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(Application& app, std::string_view command, const jsonio::Value&,
              const std::shared_ptr<Reply>& reply) override {
    if (command != "restart") return false;
    // The page is about to go away with the window; answer before it does.
    reply->resolve_json("null");
    app.request_restart();
    return true;
  }
};

}  // namespace

std::unique_ptr<Extension> make_process_extension() { return std::make_unique<ProcessExtension>(); }

}  // namespace shell
