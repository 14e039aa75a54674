#pragma once
// application/x-www-form-urlencoded bodies and query strings.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oauth2 {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Every byte but the unreserved ones of RFC 3986 (letters, digits, "-._~") as %XX, so
// the result reads the same in a query and in a form body.
std::string percent_encode(std::string_view text);

// "k1=v1&k2=v2", both sides percent-encoded, in the given order.
std::string form_encode(const FormFields& fields);

}  // namespace oauth2
