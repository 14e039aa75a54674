/*
 * Directs each page call to one answerer and refuses the reply itself when none takes the call. A
 * posted text is parsed first, then its name picks the path: a plain name goes to the command
 * handler, while a plugin name must pass the permission table before the built-in commands and
 * then the extensions are asked. Returning true means the reply has been taken over, so nothing
 * after that may use it.
 */
#include "shell/page_router.hpp"

#include "shell/arg_reader.hpp"
#include "shell/page_message.hpp"
#include "shell/resource_table.hpp"

namespace shell {

void PageRouter::add_extension(std::string name, ExtensionCommands commands) {
  extensions_.emplace_back(std::move(name), std::move(commands));
}

void PageRouter::route_message(PageEnd& page, std::string_view text, const std::shared_ptr<Reply>& reply) const {
  auto call = read_page_message(text);
  if (!call) {
    reply->reject(call.error());
    return;
  }
  route(page, std::move(call->name), std::move(call->args), reply);
}

void PageRouter::route(PageEnd& page, std::string name, jsonio::Value args, const std::shared_ptr<Reply>& reply) const {
  const std::string not_found = "Command " + name + " not found";
  const auto plugin = plugin_command(name);
  if (!plugin) {
    Invocation call{name, std::move(args), reply};
    if (!commands_ || !commands_(call)) reply->reject(not_found);
    return;
  }
  // Checked before any lookup, so a name outside the table gets the same refusal whether or not
  // something could answer it.
  if (!config_.allows_command(name)) {
    reply->reject(name + " not allowed");
    return;
  }
  const auto [extension, command] = *plugin;
  if (answer_own(page, extension, command, args, reply)) return;
  for (const auto& [extension_name, commands] : extensions_) {
    if (extension_name == extension) {
      if (commands(page, command, args, reply)) return;
      // A later extension of the same name is not tried, even when this one declined.
      break;
    }
  }
  reply->reject(not_found);
}

bool PageRouter::answer_own(PageEnd& page, std::string_view extension, std::string_view command,
                            const jsonio::Value& args, const std::shared_ptr<Reply>& reply) const {
  ArgReader a(command, args);
  if (extension == "event" && command == "listen") {
    auto event = a.text("event");
    auto handler = a.u64("handler");
    if (!a) reply->reject(a.failure());
    else reply->resolve_json(std::to_string(page.events().listen(std::move(event), handler)));
    return true;
  }
  if (extension == "event" && command == "unlisten") {
    auto event = a.text("event");
    auto id = a.u64("eventId");
    if (!a) {
      reply->reject(a.failure());
    } else {
      page.events().unlisten(event, id);
      reply->resolve_json("null");
    }
    return true;
  }
  if (extension == "resources" && command == "close") {
    auto rid = a.u64("rid");
    if (!a) reply->reject(a.failure());
    else if (!page.close_resource(rid)) reply->reject(ResourceTable::invalid_id_text(rid));
    else reply->resolve_json("null");
    return true;
  }
  // Other commands under these names go on to the extensions: "event|other" can still be answered
  // by an extension called "event".
  return false;
}

}  // namespace shell
