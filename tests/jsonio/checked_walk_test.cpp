#include "jsonio/checked_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonio/lossy_parser.hpp"
#include "support/json_identical.hpp"

namespace {

using testing_support::json_identical;

// Strings are stepped over eight bytes at a time up to their first quote or backslash:
// wherever those fall, the items and members found are the ones the reader reads.
TEST(CheckedWalk, ItemsAndMembersAreTheReadersWhereverAQuoteOrABackslashFalls) {
  const std::vector<std::string> parts = {"", "\\\"", "\\\\", "\\n", "\\u0041", "\\\\\\\"", "\xC3\xA9\\\""};
  for (std::size_t before = 0; before <= 17; ++before) {
    for (const auto& part : parts) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string s = "\"" + std::string(before, 'a') + part + std::string(after, 'b') + "\"";
        const std::string array = "[" + s + ", {" + s + ":[" + s + "]}," + s + "]";
        auto read = jsonio::parse_lossy(array);
        ASSERT_TRUE(read.ok()) << array;
        std::vector<std::string_view> items;
        jsonio::for_each_item(array, [&](std::string_view item) { items.push_back(item); });
        ASSERT_EQ(items.size(), 3u) << array;
        for (std::size_t i = 0; i < items.size(); ++i) {
          auto item = jsonio::parse_lossy(items[i]);
          ASSERT_TRUE(item.ok()) << items[i];
          EXPECT_TRUE(json_identical(*item, (*read)[i])) << items[i] << " of " << array;
        }
        std::vector<std::string> keys;
        jsonio::for_each_member(items[1], [&](std::string_view key, std::string_view value) {
          keys.emplace_back(key);
          EXPECT_EQ(value, "[" + s + "]");
        });
        EXPECT_EQ(keys, std::vector<std::string>{s}) << array;
      }
    }
  }
}

// On text that was never checked, a string left open ends the value at the text's end,
// whatever comes last; the sanitizers see any read past it.
TEST(CheckedWalk, AnOpenStringEndsAtTheEndOfTheText) {
  for (std::size_t length = 0; length <= 20; ++length) {
    for (const std::string tail : {"", "\\", "\\\\", "a\\", "\\\""}) {
      const std::string text = "\"" + std::string(length, 'x') + tail;
      const char* end = text.data() + text.size();
      EXPECT_EQ(jsonio::value_end(text.data(), end), end) << text;
      const std::string nested = "[{\"k\":" + text;
      EXPECT_EQ(jsonio::value_end(nested.data(), nested.data() + nested.size()), nested.data() + nested.size()) << nested;
    }
  }
}

}  // namespace
