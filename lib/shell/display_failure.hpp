#pragma once
// Why GTK could not start: the text names the display it tried, or says that none is set,
// so a user started from a plain terminal or a service knows what to fix.

#include <string>

namespace shell {

// The reason after "failed to initialize GTK: ", from the two variables GTK reads (an
// empty value counts as unset, as GTK treats it).
std::string display_failure(const char* x11_display, const char* wayland_display);

// The same, read from this process's environment.
std::string display_failure_of_environment();

}  // namespace shell
