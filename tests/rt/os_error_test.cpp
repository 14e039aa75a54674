/*
 * Checks the text made from system errors, given as a plain errno or a Boost error code, and from
 * codes of another category.
 */
#include "rt/os_error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cerrno>

namespace {

TEST(OsErrorText, NamesTheDescriptionAndTheNumber) {
  // The expected numbers are Linux errno values, for example 111 for ECONNREFUSED.
  EXPECT_EQ(rt::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(rt::os_error_text(ENOSPC), "No space left on device (os error 28)");
  boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
  EXPECT_EQ(rt::os_error_text(refused), "Connection refused (os error 111)");
  // Other categories speak for themselves: their numbers are not errnos.
  boost::system::error_code eof = boost::asio::error::eof;
  EXPECT_EQ(rt::os_error_text(eof), eof.message());
  EXPECT_EQ(rt::os_error_text(eof).find("os error"), std::string::npos);
}

}  // namespace
