/*
 * Cuts a byte stream into lines inside one growing buffer. The caller fills the span from
 * prepare(), reports the count with commit(), then calls next() until it wants more. Lines are
 * views into the buffer, so they must be used before the next prepare() or clear().
 */
#include "mcpkit/line_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace mcpkit {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::span<char> LineBuffer::prepare(std::size_t n) {
  const std::size_t kept = filled_ - head_;
  if (kept == 0 && capacity_ > kKeep) {
    // Everything was handed out: a long message's memory goes back.
    bytes_.reset();
    capacity_ = 0;
  }
  std::size_t needed = kept + n;
  if (needed > capacity_) {
    std::size_t grown = std::max({needed, capacity_ * 2, std::size_t{4096}});
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (kept) std::memcpy(bigger.get(), bytes_.get() + head_, kept);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  } else if (head_ > 0) {
    // Lines already handed out are gone; keep only the unfinished one.
    if (kept) std::memmove(bytes_.get(), bytes_.get() + head_, kept);
  }
  // Must run while head_ still holds the old offset. After "ab\ncd" yields "ab", head_ is 3 and
  // scanned_ 5; moving "cd" to the front makes scanned_ 2.
  scanned_ -= head_;
  filled_ = kept;
  head_ = 0;
  return {bytes_.get() + filled_, capacity_ - filled_};
}

void LineBuffer::commit(std::size_t n) { filled_ += n; }

LineBuffer::Next LineBuffer::next(std::string_view& line) {
  std::string_view all = data();
  std::size_t nl = all.find('\n', scanned_);
  if (nl == std::string_view::npos) {
    // Remembers the searched bytes, so a long line arriving in pieces is not scanned again from
    // its start.
    scanned_ = filled_;
    return filled_ - head_ > max_line_ ? Next::TooLong : Next::NeedMore;
  }
  std::string_view found = all.substr(head_, nl - head_);
  head_ = scanned_ = nl + 1;
  // head_ has already moved past this line, so the following call goes on with the next one.
  if (found.size() > max_line_) return Next::TooLong;
  line = without_cr(found);
  return Next::Line;
}

std::string_view LineBuffer::rest() const { return without_cr(data().substr(head_)); }

void LineBuffer::clear() {
  bytes_.reset();
  capacity_ = head_ = scanned_ = filled_ = 0;
}

}  // namespace mcpkit
