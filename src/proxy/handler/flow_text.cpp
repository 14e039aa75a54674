#include "proxy/handler/flow_text.hpp"

#include <memory>

#include "mcpkit/bounded_text.hpp"

namespace proxy::handler {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps what the writer sends up to one byte past the cap (enough to know a cut is due),
// then only counts the characters.
class CappedSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    const std::size_t room = kept.size() <= kBodyKept ? kBodyKept + 1 - kept.size() : 0;
    const std::size_t take = std::min(room, length);
    kept.append(s, take);
    for (std::size_t i = take; i < length; ++i) {
      if (!is_continuation(s[i])) ++beyond;
    }
  }

  std::string kept;
  std::uint64_t beyond = 0;
};

}  // namespace

CappedBody flow_text(const mcpkit::json& value) {
  if (value.is_null()) return {"{}", 0};
  auto sink = std::make_shared<CappedSink>();
  try {
    nlohmann::detail::serializer<mcpkit::json> writer(sink, ' ', mcpkit::json::error_handler_t::replace);
    writer.dump(value, true, false, 2);
  } catch (const std::exception&) {
    return {std::string(), 0};  // what cannot be printed is stored empty
  }
  CappedBody capped = cap_body_counted(std::move(sink->kept));
  capped.dropped_chars += sink->beyond;
  return capped;
}

std::string flow_label(std::string_view prefix, std::string_view name) {
  if (prefix.size() >= kFlowLabelBytes) return mcpkit::bounded_text(prefix, kFlowLabelBytes);
  std::string label(prefix);
  label += mcpkit::bounded_text(name, kFlowLabelBytes - prefix.size());
  return label;
}

}  // namespace proxy::handler
