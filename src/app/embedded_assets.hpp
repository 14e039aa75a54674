#pragma once
// The built page, compressed into the program.

#include "shell/asset_table.hpp"

namespace app {

const shell::AssetBundle& embedded_assets();

}  // namespace app
