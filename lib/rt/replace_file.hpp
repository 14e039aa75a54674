#pragma once
// Writing a file that must survive a crash or a power loss: the content goes to a
// temporary file beside the target, is flushed to disk, and then takes the target's name
// in one step (a rename, or a link for a file that may only be created once); the
// directory is flushed after that, since the new name lives in it. Nothing is left behind
// when a step fails. Every file that must outlive the process is written through here.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>

#include "rt/result.hpp"

namespace rt {

// The steps of a write, in the order they run. SyncDir also flushes the parent of each
// directory the write had to create, before the file is opened.
enum class FileStep { SyncDir, Open, Write, SyncFile, Close, Publish };

// Asked before each step is taken; a non-zero errno makes that step fail with it. Only
// tests set one: a real file system cannot be made to fail a chosen step on demand.
using FileStepHook = std::function<int(FileStep)>;

// Makes `target` hold exactly `data`: creates the missing parent directories (0700),
// writes `temp` (created afresh, `mode` before the umask; whatever had that name is
// removed first, a link is never followed), flushes it, renames it over `target`, flushes
// the directory. Readers see the old content or the new, never a mix.
// Fails with the errno of the first failing step; `temp` is removed when this call opened
// it. A failed directory flush comes after the rename: `target` then holds the new
// content, which a power loss may still take back.
Result<void, int> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                               std::span<const std::byte> data, mode_t mode = 0666, const FileStepHook& hook = {});

// replace_file, with the new file getting exactly `mode` whatever the umask: a replaced
// program must keep the permission bits it had.
Result<void, int> replace_file_exact_mode(const std::filesystem::path& target, const std::filesystem::path& temp,
                                          std::span<const std::byte> data, mode_t mode,
                                          const FileStepHook& hook = {});

// Creates `target` holding `data` with exactly `mode`, unless something already has that
// name: then it fails with EEXIST and leaves it alone. The content is written to a
// temporary file of its own (`target` + ".XXXXXX", private until linked), so `target` never
// exists half-written and two writers racing for it cannot both succeed.
Result<void, int> create_file_exclusive(const std::filesystem::path& target, std::span<const std::byte> data,
                                        mode_t mode, const FileStepHook& hook = {});

}  // namespace rt
