#pragma once
#include <string>

namespace rt {

// A random (version 4) UUID in its lower-case hyphenated text form, from the kernel's
// cryptographically secure random source.
std::string uuid_v4();

}  // namespace rt
