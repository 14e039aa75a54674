#pragma once
// The front end's build, compiled into the program (the zarvo_assets library, generated
// from the build output at build time).

#include "shell/asset_table.hpp"

namespace app {

// Every file of the front end's build, "/index.html" among them, with the hash source of
// the script that "/index.html" loads. Lives as long as the program.
const shell::AssetBundle& embedded_assets();

}  // namespace app
