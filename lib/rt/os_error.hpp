#pragma once
// The one form every operating-system failure is reported in: "<text> (os error N)",
// for example "No such file or directory (os error 2)".

#include <string>

#include <boost/system/error_code.hpp>

namespace rt {

// The errno's description followed by its number.
std::string os_error_text(int code);

// An error code of the system category in the same form; any other category (asio's
// misc errors, TLS) speaks for itself with its own message.
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace rt
