// Any bytes in "app_state.json" must load or be refused with a text, never crash; what
// loads must save and load back to the same document.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "store/store.hpp"

namespace {

std::filesystem::path work_dir() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarvo-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store::Store s(work_dir() / "app_state.json");
  {
    std::ofstream out(s.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = s.load();
  if (!loaded) {
    std::string text = loaded.error().display();
    if (text.rfind("io: ", 0) != 0 && text.rfind("json: ", 0) != 0) std::abort();
    return 0;
  }
  if (!s.save(*loaded)) std::abort();
  auto again = s.load();
  if (!again || !(*again == *loaded)) std::abort();
  if (store::serialize(*again) != store::serialize(*loaded)) std::abort();
  return 0;
}
