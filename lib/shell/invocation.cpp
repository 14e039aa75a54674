#include "shell/invocation.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

Reply::~Reply() {
  if (!answered_.load()) {
    std::fputs("a page call was dropped without an answer\n", stderr);
    std::abort();
  }
}

void Reply::answer(bool ok, std::string text) {
  if (answered_.exchange(true)) return;
  if (deliver_) deliver_(ok, std::move(text));
}

}  // namespace shell
