#pragma once
// Newline framing for stream transports: bytes go in as they are read, complete lines
// come out without their "\n" (and without a "\r" before it). A line longer than the
// limit is reported instead of being buffered without end. The memory follows the
// longest unfinished line and is given back once it has been handed out, so an idle
// connection holds only a small buffer.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace mcpkit {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

  enum class Next { Line, NeedMore, TooLong };

  // Room for at least `n` more bytes (all the room there is); commit() says how many of
  // them were filled. Invalidates every line handed out before.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n);

  // The next complete line, if there is one. A line of more than max_line bytes, or an
  // unfinished one that has already grown past it, gives TooLong.
  Next next(std::string_view& line);

  // The unfinished line after the input ended (a peer may leave out the final "\n").
  std::string_view rest() const;

  // Drops everything and gives the memory back.
  void clear();

  // The memory held now, for tests.
  std::size_t capacity() const { return capacity_; }

  // Room kept between lines; more than this is released once nothing is buffered.
  static constexpr std::size_t kKeep = 16 * 1024;

 private:
  std::string_view data() const { return {bytes_.get(), filled_}; }

  std::size_t max_line_;
  std::unique_ptr<char[]> bytes_;  // not zeroed: only [0, filled_) is ever read
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;     // bytes before head_ were handed out
  std::size_t scanned_ = 0;  // no "\n" in [head_, scanned_)
  std::size_t filled_ = 0;
};

}  // namespace mcpkit
