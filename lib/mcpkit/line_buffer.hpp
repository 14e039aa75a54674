#pragma once
// Newline framing for stream transports: bytes go in as they are read, complete lines
// come out without their "\n" (and without a "\r" before it). A line longer than the
// limit is reported instead of being buffered without end.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mcpkit {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

  enum class Next { Line, NeedMore, TooLong };

  // Room for `n` more bytes; commit() says how many of them were filled. Invalidates
  // every line handed out before.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n);

  // The next complete line, if there is one. A line of more than max_line bytes, or an
  // unfinished one that has already grown past it, gives TooLong.
  Next next(std::string_view& line);

  // The unfinished line after the input ended (a peer may leave out the final "\n").
  std::string_view rest() const;

  // Drops everything and gives the memory back.
  void clear();

 private:
  std::size_t max_line_;
  std::string buffer_;      // bytes from head_ on are not handed out yet
  std::size_t head_ = 0;
  std::size_t scanned_ = 0;  // no "\n" in [head_, scanned_)
  std::size_t filled_ = 0;   // buffer_[0, filled_) holds input; the rest is prepared room
};

}  // namespace mcpkit
