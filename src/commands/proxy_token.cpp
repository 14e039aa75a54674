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

CommandResult<proxy::Ordered<std::string>> ensure_proxy_token_numbered(AppState& state) {
  auto vault = state.secrets.lock();
  const std::uint64_t order = ++state.vault_reads;
  auto stored = vault->get(kProxySecretsId);
  if (!stored) return rt::err(stored.error().display());
  if (*stored && (*stored)->bearer_token) return proxy::Ordered<std::string>{*(*stored)->bearer_token, order};
  secrets::SecretBundle bundle;
  bundle.bearer_token = generate_proxy_token();
  if (auto saved = vault->set(kProxySecretsId, bundle); !saved)
    return rt::err("failed to store proxy token: " + saved.error().display());
  return proxy::Ordered<std::string>{*bundle.bearer_token, order};
}

CommandResult<std::string> ensure_proxy_token(AppState& state) {
  auto token = ensure_proxy_token_numbered(state);
  if (!token) return rt::err(std::move(token).error());
  return std::move(token->value);
}

std::uint64_t vault_read_number(AppState& state) {
  auto vault = state.secrets.lock();
  return ++state.vault_reads;
}

CommandResult<std::string> proxy_token_regenerate(AppState& state) {
  secrets::SecretBundle bundle;
  bundle.bearer_token = generate_proxy_token();
  std::uint64_t order = 0;
  {
    auto vault = state.secrets.lock();
    if (auto saved = vault->set(kProxySecretsId, bundle); !saved)
      return rt::err("failed to store proxy token: " + saved.error().display());
    order = ++state.vault_reads;
  }
  state.proxy.set_token(bundle.bearer_token, order);
  return *bundle.bearer_token;
}

}  // namespace commands
