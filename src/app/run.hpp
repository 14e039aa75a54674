#pragma once

namespace app {

// Builds the window shell with its extensions, the setup hook and the dispatcher, runs it
// until the window closes, then lets go of every connection before the process ends.
// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace app
