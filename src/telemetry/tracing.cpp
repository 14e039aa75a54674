#include "telemetry/tracing.hpp"

#include "logging/daily_file.hpp"
#include "logging/glib_forward.hpp"
#include "logging/level_filter.hpp"
#include "logging/pipeline.hpp"
#include "rt/private_files.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kMaxLogFiles = 5;

std::unique_ptr<logging::DailyFileSink> open_sink(const std::filesystem::path& dir, const logging::UtcClock& clock) {
  std::error_code ec;
  auto primary = logging::DailyFileSink::open({dir, "mcp-zarvo", "log", kMaxLogFiles}, clock, ec);
  if (primary) return primary;
  // The primary's error is not reported anywhere: the fallback is the answer to it.
  return logging::DailyFileSink::open({dir, "mcp-zarvo.log", "", std::nullopt}, clock, ec);
}

}  // namespace

WriterGuard init_tracing(const std::filesystem::path& data_dir, logging::UtcClock clock) {
  const auto dir = data_dir / "logs";
  // The user's own diagnostics: the directory and each file (0600) are theirs alone. A
  // failure here shows when the file is opened.
  (void)rt::make_private_dir(dir);

  auto sink = open_sink(dir, clock);
  if (!sink) return {};
  auto writer = std::make_shared<logging::NonBlockingWriter>(std::move(sink));

  const auto filter = logging::LevelFilter::from_env();
  // The installed subscriber holds the writer too, and the facade never destroys it: the
  // writer outlives exit() whatever the caller does with the guard.
  if (!logging::set_subscriber_if_none(logging::json_line_subscriber(filter, std::move(clock), writer))) return {};
  logging::forward_glib_log(filter.most_verbose());
  return WriterGuard(std::move(writer));
}

}  // namespace telemetry
