#pragma once
// The texts a flow keeps, bounded as they are written: a request's parameters or an answer
// rendered as pretty JSON stop growing at the flow log's cap (what follows is only counted,
// for the token estimate), and labels and client names are cut to a few hundred bytes. A
// peer that sends megabytes makes no text of megabytes here.

#include <cstddef>
#include <string>
#include <string_view>

#include "mcpkit/message.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

namespace proxy::handler {

// Longest method label and client name a flow keeps; a longer one is cut between code
// points and ends in "…".
inline constexpr std::size_t kFlowLabelBytes = 256;

// The value as flows store it: two-space pretty JSON with keys in byte order at every depth,
// "{}" for null, ill-formed UTF-8 replaced; cut as cap_body_counted cuts, with the
// characters past the cut counted, though the whole text is never held.
CappedBody flow_text(const mcpkit::json& value);
// The same for parameters with members kept as text, which is cut as it is written.
CappedBody flow_text(const mcpkit::json& params, const mcpkit::RawMembers& raw);

// The most a value may hold (about) to have its flow text written late, from a copy, by
// the recorder: a copy of a small value costs less than writing it out, and it waits in
// the recorder's queue. A larger one is written at once, stopping at the cap as it goes.
inline constexpr std::size_t kLateTextBytes = 2 * kBodyKept;

// flow_text of the value, written by the recorder once the answer has gone when the value
// is small enough (kLateTextBytes) and has no members kept as text (those share a text that
// may be far larger than what the log keeps), else now.
LateText late_flow_text(const mcpkit::json& value, const mcpkit::RawMembers& raw = {});
// The most a checked text may hold to have its flow text written late. The recorder shares
// the text rather than copying it, so waiting costs only the text's own bytes, counted
// against the recorder's bound, of which at least eight such texts take no more than all.
inline constexpr std::size_t kLateSharedTextBytes = kRecorderBytes / 8;

// The same for a value kept as its checked text, written from the text (never built): by
// the recorder when the text is small enough (kLateSharedTextBytes), else now.
CappedBody flow_text(const mcpkit::RawJson& value);
LateText late_flow_text(const mcpkit::RawJson& value);
// A text already written.
LateText ready_text(CappedBody body);

// `prefix` followed by `name`, within kFlowLabelBytes.
std::string flow_label(std::string_view prefix, std::string_view name);

}  // namespace proxy::handler
