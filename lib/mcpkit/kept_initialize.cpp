/*
 * Reduces a client's initialize parameters to a copy of bounded size. Texts are cut to a fixed
 * length, while capabilities are first measured against a byte budget and copied whole if they
 * fit; otherwise only a two-level outline of them is built.
 */
#include "mcpkit/kept_initialize.hpp"

#include <array>

namespace mcpkit {

namespace {

// Whether the value's keys, texts and nodes add up to at most `budget` bytes; stops
// counting as soon as they do not, so a padded value costs no more than the budget.
bool fits(const json& value, std::size_t& budget) {
  // Each check comes before its subtraction because the budget is unsigned and would wrap.
  // {"roots":{"listChanged":true}} costs three nodes of 32 plus keys of 5 and 11 bytes, 112 in
  // all. The budget is shared by reference through the whole recursion.
  if (budget < kNodeBytes) return false;
  budget -= kNodeBytes;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() > budget) return false;
    budget -= s.size();
    return true;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.size() > budget) return false;
      budget -= key.size();
      if (!fits(member, budget)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!fits(item, budget)) return false;
    }
  }
  return true;
}

json skeleton_value(const json& value) {
  // A long string becomes an empty one, so the member stays present with its type.
  if (value.is_string()) return value.get_ref<const std::string&>().size() <= kSkeletonKeyBytes ? value : json("");
  if (value.is_primitive()) return value;
  return value.is_array() ? json::array() : json::object();
}

json skeleton(const json& capabilities) {
  json out = json::object();
  std::size_t nodes = 0;
  for (const auto& [name, capability] : capabilities.items()) {
    // The count covers both levels together, so one capability with many members can use it up and
    // leave later ones out. Names that are too long are skipped without being counted.
    if (nodes == kSkeletonNodes) break;
    if (name.size() > kSkeletonKeyBytes) continue;
    ++nodes;
    if (!capability.is_object()) {
      out[name] = skeleton_value(capability);
      continue;
    }
    json members = json::object();
    for (const auto& [key, value] : capability.items()) {
      if (nodes == kSkeletonNodes) break;
      if (key.size() > kSkeletonKeyBytes) continue;
      ++nodes;
      members[key] = skeleton_value(value);
    }
    out[name] = std::move(members);
  }
  return out;
}

}  // namespace

// "clientInfo" and "capabilities" are always objects in the result, empty if absent or of another
// type; "protocolVersion" is simply left out then.
json kept_initialize(const json& params) {
  json kept = json::object();
  if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
    kept["protocolVersion"] = bounded_text(v->get_ref<const std::string&>(), kKeptTextBytes);
  }
  json info = json::object();
  if (auto i = params.find("clientInfo"); i != params.end() && i->is_object()) {
    static constexpr std::array<const char*, 5> kInfo{"name", "title", "version", "description", "websiteUrl"};
    for (const char* key : kInfo) {
      auto m = i->find(key);
      if (m != i->end() && m->is_string()) info[key] = bounded_text(m->get_ref<const std::string&>(), kKeptTextBytes);
    }
  }
  kept["clientInfo"] = std::move(info);
  json capabilities = json::object();
  if (auto c = params.find("capabilities"); c != params.end() && c->is_object()) {
    std::size_t budget = kKeptCapabilityBytes;
    capabilities = fits(*c, budget) ? *c : skeleton(*c);
  }
  kept["capabilities"] = std::move(capabilities);
  return kept;
}

}  // namespace mcpkit
