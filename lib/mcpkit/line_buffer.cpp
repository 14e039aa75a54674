#include "mcpkit/line_buffer.hpp"

namespace mcpkit {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::span<char> LineBuffer::prepare(std::size_t n) {
  if (head_ > 0) {
    // Lines already handed out are gone; keep only the unfinished one.
    buffer_.erase(0, head_);
    filled_ -= head_;
    scanned_ -= head_;
    head_ = 0;
  }
  buffer_.resize(filled_ + n);
  return {buffer_.data() + filled_, n};
}

void LineBuffer::commit(std::size_t n) {
  filled_ += n;
  buffer_.resize(filled_);
}

LineBuffer::Next LineBuffer::next(std::string_view& line) {
  std::string_view data(buffer_.data(), filled_);
  std::size_t nl = data.find('\n', scanned_);
  if (nl == std::string_view::npos) {
    scanned_ = filled_;
    return filled_ - head_ > max_line_ ? Next::TooLong : Next::NeedMore;
  }
  std::string_view found = data.substr(head_, nl - head_);
  head_ = scanned_ = nl + 1;
  if (found.size() > max_line_) return Next::TooLong;
  line = without_cr(found);
  return Next::Line;
}

std::string_view LineBuffer::rest() const {
  return without_cr(std::string_view(buffer_.data() + head_, filled_ - head_));
}

void LineBuffer::clear() {
  std::string().swap(buffer_);
  head_ = scanned_ = filled_ = 0;
}

}  // namespace mcpkit
