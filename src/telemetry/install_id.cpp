#include "telemetry/install_id.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "jsonio/utf8.hpp"
#include "rt/private_files.hpp"
#include "rt/regular_file.hpp"
#include "rt/replace_file.hpp"
#include "rt/uuid.hpp"

namespace telemetry {
namespace {

// The id is a few dozen bytes; a larger file is not one and is replaced.
constexpr std::size_t kReadLimit = 64 * 1024;

// Only a regular file is read: a FIFO in its place would hold start-up forever.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  auto opened = rt::open_regular_file(path);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  std::optional<std::string> text;
  std::string out;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > kReadLimit) break;
    if (n == 0) {
      text = std::move(out);
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Unicode White_Space, the set a text trim removes.
bool is_white_space(unsigned cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point of the well-formed sequence `s`.
unsigned decode(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return byte(0);
  unsigned cp = byte(0) & (0x7F >> s.size());
  for (std::size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

// `text` (valid UTF-8) without white space at either end.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = jsonio::utf8_sequence_length(text.substr(i));
    if (!is_white_space(decode(text.substr(i, len)))) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace

std::string install_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "install_id";
  if (auto text = read_small_file(file); text && jsonio::is_valid_utf8(*text)) {
    std::string_view id = trim(*text);
    if (!id.empty()) return std::string(id);
  }
  std::string id = rt::uuid_v4();
  (void)rt::make_private_dir(data_dir);
  // Written whole or not at all: a torn id would be kept as the id at the next start.
  auto bytes = std::as_bytes(std::span(id.data(), id.size()));
  (void)rt::replace_file(file, data_dir / "install_id.tmp", bytes, 0600);
  return id;
}

}  // namespace telemetry
