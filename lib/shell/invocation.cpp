#include "shell/invocation.hpp"

namespace shell {

Reply::~Reply() {
  if (!answered_.load()) answer(false, kDroppedText);
}

void Reply::answer(bool ok, std::string text) {
  if (answered_.exchange(true)) return;
  if (deliver_) deliver_(ok, std::move(text));
}

}  // namespace shell
