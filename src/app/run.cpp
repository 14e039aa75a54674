#include "app/run.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/dispatch_command.hpp"
#include "app/runtime_size.hpp"
#include "app/setup_app.hpp"
#include "app/shell_app_handle.hpp"
#include "rt/heap_memory.hpp"
#include "shell/application.hpp"
#include "shell/extensions.hpp"
#include "shell/restart.hpp"
#include "telemetry/sentry.hpp"

namespace app {
namespace {

// Only test and bench builds let WebKitWebDriver take the window over.
bool automation_requested(int argc, char** argv) {
#ifdef ZARVO_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  (void)rt::keep_freed_heap_memory(kHeapLargestFromHeap, kHeapKeptFree);
  // First, so crash reporting covers everything after it. The guard is kept for the
  // life of the process and never released.
  static const telemetry::sentry::Guard crash_reports = telemetry::sentry::init();
  (void)crash_reports;
  // Before an update can replace the file: a restart starts the program at this path.
  const auto program = shell::this_program();
  rt::Runtime runtime(kRuntimeWorkers, kRuntimeBlockingThreads, kRuntimeAnswerSpin);
  const bool automation = automation_requested(argc, argv);
  shell::Application shell(fixed_config(automation), runtime.executor());
  // Without a data directory start-up fails in the setup hook, which says why.
  if (auto dir = app_data_dir()) shell.keep_single_instance(*dir);
  shell.add_extension(shell::make_opener_extension());
  const auto updater = updater_settings(automation, program ? *program : std::filesystem::path());
  shell.add_extension(shell::make_updater_extension(updater, runtime.blocking_executor()));
  shell.add_extension(shell::make_window_state_extension());
  shell.add_extension(shell::make_process_extension());

  auto handle = std::make_shared<ShellAppHandle>(shell);
  DispatchContext context{nullptr, handle, runtime.executor(), nullptr};
  shell.set_setup([&](shell::Application& app) -> rt::Result<void, std::string> {
    auto built = setup_app(runtime, handle);
    if (!built) return rt::err(built.error());
    context.state = built->state;
    context.order = built->order;
    app.manage(built->state);
    return {};
  });
  shell.set_command_handler([&](shell::Invocation& call) { return dispatch_command(context, call); });

  auto ran = shell.run();

  // The window is gone: stop every server connection (children are reaped), then the
  // runtime, so no task outlives the state it works on.
  if (context.state) runtime.block_on(context.state->mcp.shutdown());
  runtime.shutdown();
  // Nothing here touches the data directory any more: a new instance may have it.
  shell.let_go();

  if (!ran) {
    const std::string& text = ran.error();
    if (text.starts_with("Failed to setup app: ")) std::fprintf(stderr, "%s\n", text.c_str());
    else std::fprintf(stderr, "error while running MCP Zarvo: %s\n", text.c_str());
    return 1;
  }
  if (shell.restart_requested()) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string failure;
    if (!program) failure = program.error();
    else if (auto started = shell::start_again(*program, args); !started) failure = started.error();
    if (!failure.empty()) {
      std::fprintf(stderr, "MCP Zarvo: %s\n", failure.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace app
