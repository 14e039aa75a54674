#include "app/command_answer.hpp"

namespace app {

void deliver(shell::Reply& reply, Answer answer) {
  if (answer.ok) reply.resolve_json(std::move(answer.text));
  else reply.reject(std::move(answer.text));
}

std::string json_text(const std::string& s) {
  std::string out;
  jsonio::append_json_string(out, s);
  return out;
}

}  // namespace app
