// Values the page holds by number: each comes back only as the type it was stored as,
// and only until it is closed.

#include "shell/resource_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Update {
  std::string version;
};
struct Payload {
  std::string bytes;
};

TEST(ResourceTable, AValueComesBackOnlyAsItsOwnTypeAndOnlyUntilClosed) {
  shell::ResourceTable table;
  auto update = std::make_shared<Update>(Update{"1.0.3"});
  const auto a = table.add(update);
  const auto b = table.add(std::make_shared<Payload>(Payload{"bytes"}));
  EXPECT_NE(a, b);
  EXPECT_EQ(table.get<Update>(a), update);
  EXPECT_EQ(table.get<Payload>(a), nullptr);
  EXPECT_EQ(table.get<Update>(b), nullptr);
  ASSERT_NE(table.get<Payload>(b), nullptr);
  EXPECT_EQ(table.get<Payload>(b)->bytes, "bytes");
  EXPECT_EQ(table.get<Update>(0), nullptr);
  EXPECT_EQ(table.get<Update>(a + b + 1), nullptr);

  EXPECT_TRUE(table.close(a));
  EXPECT_FALSE(table.close(a));
  EXPECT_EQ(table.get<Update>(a), nullptr);
  EXPECT_EQ(update.use_count(), 1);  // the table let go of its copy
  EXPECT_NE(table.get<Payload>(b), nullptr);
  // An id is never given twice, even after its value went.
  const auto c = table.add(std::make_shared<Update>());
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

TEST(ResourceTable, AnIdThatNamesNothingIsRefusedWithOneText) {
  EXPECT_EQ(shell::ResourceTable::invalid_id_text(42), "resource id 42 is invalid");
}

}  // namespace
