#include "commands/proxy_token.hpp"

#include "rt/uuid.hpp"
#include "secrets/bundle.hpp"

namespace commands {

std::string generate_proxy_token() {
  std::string digits;
  for (char c : rt::uuid_v4())
    if (c != '-') digits += c;
  return "mcp_zv_" + digits.substr(0, 24);
}

std::string mask_proxy_token(std::string_view token) {
  // Count characters, not bytes: the last four are cut at a character boundary.
  std::size_t start = token.size();
  for (int kept = 0; start > 0 && kept < 4;) {
    --start;
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++kept;
  }
  return "mcp_zv_\xE2\x80\xA6" + std::string(token.substr(start));
}

CommandResult<std::string> ensure_proxy_token(AppState& state) {
  auto vault = state.secrets.lock();
  auto stored = vault->get(kProxySecretsId);
  if (!stored) return rt::err(stored.error().display());
  if (*stored && (*stored)->bearer_token) return *(*stored)->bearer_token;
  secrets::SecretBundle bundle;
  bundle.bearer_token = generate_proxy_token();
  if (auto saved = vault->set(kProxySecretsId, bundle); !saved)
    return rt::err("failed to store proxy token: " + saved.error().display());
  return *bundle.bearer_token;
}

}  // namespace commands
