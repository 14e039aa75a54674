/*
 * Checks that a LineBuffer grown for one long line gives that memory back, but only after the
 * bytes behind the line have been handed out as well.
 */
#include "mcpkit/line_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using mcpkit::LineBuffer;

void put(LineBuffer& b, const std::string& bytes) {
  auto room = b.prepare(bytes.size());
  ASSERT_GE(room.size(), bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  b.commit(bytes.size());
}

TEST(LineBuffer, ALongLinesMemoryIsGivenBackOnceItWasHandedOut) {
  LineBuffer b(1 << 20);
  put(b, std::string(200 * 1024, 'x'));
  put(b, "\nsmall");
  std::string_view line;
  ASSERT_EQ(b.next(line), LineBuffer::Next::Line);
  EXPECT_EQ(line.size(), 200u * 1024);
  EXPECT_GE(b.capacity(), 200u * 1024);
  ASSERT_EQ(b.next(line), LineBuffer::Next::NeedMore);
  // "small" is still unfinished, so the room stays until it is handed out too.
  put(b, "\n");
  ASSERT_EQ(b.next(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "small");
  ASSERT_EQ(b.next(line), LineBuffer::Next::NeedMore);
  // Nothing is left unread now, so by the end of this one-byte prepare the capacity has to be down
  // to kKeep.
  b.prepare(1);
  EXPECT_LE(b.capacity(), LineBuffer::kKeep);
}

}  // namespace
