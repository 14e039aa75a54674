// Durable file writes on a real file system. A power loss cannot be staged here, so the
// tests show what can be seen: the order of the steps (the directory flushed after the
// rename), and that a failure at any step leaves the old file and no temporary one.

#include "rt/replace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rt::FileStep;
using testing_support::dir_entries;
using testing_support::mode_of;
using testing_support::Umask;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using Names = std::set<std::string>;

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

const char* name_of(FileStep s) {
  switch (s) {
    case FileStep::SyncDir: return "SyncDir";
    case FileStep::Open: return "Open";
    case FileStep::Write: return "Write";
    case FileStep::SyncFile: return "SyncFile";
    case FileStep::Close: return "Close";
    case FileStep::Publish: return "Publish";
  }
  return "?";
}

// The two ways of publishing a file, behind one call for the tables below.
enum class Way { Replace, CreateOnce };

rt::Result<void, int> write_file(Way way, const fs::path& target, const std::string& text,
                                 const rt::FileStepHook& hook = {}) {
  if (way == Way::Replace)
    return rt::replace_file(target, target.string() + ".tmp", bytes(text), 0666, hook);
  return rt::create_file_exclusive(target, bytes(text), 0600, hook);
}

TEST(ReplaceFile, LeavesExactlyTheTargetWithTheNewContent) {
  TempDir dir;
  Umask mask(022);
  fs::path target = dir / "state.json";
  ASSERT_TRUE(rt::replace_file(target, dir / "state.json.tmp", bytes("first"), 0666).ok());
  EXPECT_EQ(read_text(target), "first");
  EXPECT_EQ(mode_of(target), 0644u);
  ASSERT_TRUE(rt::replace_file(target, dir / "state.json.tmp", bytes(""), 0666).ok());
  EXPECT_EQ(read_text(target), "");
  // A temporary file a crash left behind is simply overwritten.
  write_text(dir / "state.json.tmp", std::string(100000, 'x'));
  ASSERT_TRUE(rt::replace_file(target, dir / "state.json.tmp", bytes("third"), 0666).ok());
  EXPECT_EQ(read_text(target), "third");
  EXPECT_EQ(dir_entries(dir.path()), (Names{"state.json"}));
}

// The temporary file is complete when it takes the name, and the directory is flushed only
// once the name points at the new file; a new directory's name is flushed into its parent.
TEST(ReplaceFile, FlushesTheDirectoryAfterTheRename) {
  for (Way way : {Way::Replace, Way::CreateOnce}) {
    TempDir dir;
    fs::path target = dir / "a" / "b" / "file";
    std::vector<std::string> steps;
    auto hook = [&](FileStep s) {
      std::string seen = name_of(s);
      if (s == FileStep::SyncDir && fs::exists(target)) seen += " after " + read_text(target);
      steps.push_back(seen);
      return 0;
    };
    ASSERT_TRUE(write_file(way, target, "new", hook).ok());
    EXPECT_EQ(steps, (std::vector<std::string>{"SyncDir", "SyncDir", "Open", "Write", "SyncFile", "Close", "Publish",
                                               "SyncDir after new"}));
    EXPECT_EQ(dir_entries(target.parent_path()), (Names{"file"}));
  }
}

struct StepFailure {
  Way way;
  FileStep step;
};

class AFailedStep : public ::testing::TestWithParam<StepFailure> {};

// Before the rename the old file stands; after it (the directory flush) the new one does.
// Either way no temporary file is left and the step's errno is the result.
TEST_P(AFailedStep, LeavesOneFileAndNoTemporary) {
  const auto [way, failing] = GetParam();
  TempDir dir;
  fs::path target = dir / "file";
  if (way == Way::Replace) write_text(target, "old");
  auto r = write_file(way, target, "new", [&](FileStep s) { return s == failing ? EIO : 0; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EIO);
  bool published = failing == FileStep::SyncDir;
  if (way == Way::Replace || published) {
    EXPECT_EQ(dir_entries(dir.path()), (Names{"file"}));
    EXPECT_EQ(read_text(target), published ? "new" : "old");
  } else {
    EXPECT_EQ(dir_entries(dir.path()), Names{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, AFailedStep,
    ::testing::Values(StepFailure{Way::Replace, FileStep::Open}, StepFailure{Way::Replace, FileStep::Write},
                      StepFailure{Way::Replace, FileStep::SyncFile}, StepFailure{Way::Replace, FileStep::Close},
                      StepFailure{Way::Replace, FileStep::Publish}, StepFailure{Way::Replace, FileStep::SyncDir},
                      StepFailure{Way::CreateOnce, FileStep::Open}, StepFailure{Way::CreateOnce, FileStep::Write},
                      StepFailure{Way::CreateOnce, FileStep::SyncFile},
                      StepFailure{Way::CreateOnce, FileStep::Close},
                      StepFailure{Way::CreateOnce, FileStep::Publish},
                      StepFailure{Way::CreateOnce, FileStep::SyncDir}),
    [](const auto& info) {
      return std::string(info.param.way == Way::Replace ? "Replace" : "CreateOnce") + name_of(info.param.step);
    });

// Failures the file system itself produces, without a hook.
TEST(ReplaceFile, RealFailuresLeaveTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> break_it;
    int error;
    Names left;
  } cases[] = {
      // Not ours: a directory at the temporary name is neither written nor removed.
      {"temporary is a directory", [](const TempDir& d) { fs::create_directory(d / "file.tmp"); }, EISDIR,
       {"file", "file.tmp"}},
      {"target is a directory",
       [](const TempDir& d) {
         fs::remove(d / "file");
         fs::create_directory(d / "file");
       },
       EISDIR, {"file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "file", "old");
    c.break_it(dir);
    auto r = rt::replace_file(dir / "file", dir / "file.tmp", bytes("new"), 0666);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(dir_entries(dir.path()), c.left);
    if (fs::is_regular_file(dir / "file")) {
      EXPECT_EQ(read_text(dir / "file"), "old");
    }
  }
}

// Whatever sits at the temporary name is removed and never written through: neither the
// file a link leads to, nor a FIFO's reader, nor the other name of a hard link gets the
// content, and the target ends up a regular file of its own.
TEST(ReplaceFile, NothingPlantedAtTheTemporaryNameIsWrittenThrough) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;
  } cases[] = {
      {"link to a file", [](const TempDir& d) { fs::create_symlink(d / "victim", d / "file.tmp"); }},
      {"link to nowhere", [](const TempDir& d) { fs::create_symlink(d / "elsewhere", d / "file.tmp"); }},
      {"link to a device", [](const TempDir& d) { fs::create_symlink("/dev/full", d / "file.tmp"); }},
      {"hard link", [](const TempDir& d) { fs::create_hard_link(d / "victim", d / "file.tmp"); }},
      {"FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "file.tmp").c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "file", "old");
    write_text(dir / "victim", "victim");
    c.plant(dir);
    ASSERT_TRUE(rt::replace_file(dir / "file", dir / "file.tmp", bytes("new"), 0600).ok());
    EXPECT_EQ(read_text(dir / "victim"), "victim");
    EXPECT_EQ(read_text(dir / "file"), "new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "file")));
    EXPECT_EQ(fs::hard_link_count(dir / "file"), 1u);
    EXPECT_EQ(dir_entries(dir.path()), (Names{"file", "victim"}));
  }
}

// Directories the writer makes are the user's alone, whatever the umask.
TEST(ReplaceFile, MakesMissingDirectoriesPrivate) {
  TempDir dir;
  Umask mask(022);
  ASSERT_TRUE(rt::replace_file(dir / "a" / "b" / "file", dir / "a" / "b" / "file.tmp", bytes("x"), 0600).ok());
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "file"), 0600u);
}

TEST(ReplaceFile, AParentThatIsAFileFails) {
  TempDir dir;
  write_text(dir / "blocker", "x");
  auto r = rt::replace_file(dir / "blocker" / "file", dir / "blocker" / "file.tmp", bytes("new"), 0666);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error(), 0);
  EXPECT_EQ(dir_entries(dir.path()), (Names{"blocker"}));
  EXPECT_EQ(read_text(dir / "blocker"), "x");
}

TEST(CreateFileExclusive, GetsExactlyItsModeWhateverTheUmask) {
  TempDir dir;
  Umask mask(077);
  ASSERT_TRUE(rt::create_file_exclusive(dir / "key", bytes("k1"), 0640).ok());
  EXPECT_EQ(mode_of(dir / "key"), 0640u);
  EXPECT_EQ(read_text(dir / "key"), "k1");
  EXPECT_EQ(dir_entries(dir.path()), (Names{"key"}));
}

// Neither the umask nor a stale temporary with other bits narrows the mode asked for.
TEST(ReplaceFileExactMode, GetsExactlyItsModeWhateverTheUmask) {
  TempDir dir;
  Umask mask(027);
  write_text(dir / "prog", "old");
  write_text(dir / "prog.tmp", "stale");
  ASSERT_EQ(::chmod((dir / "prog.tmp").c_str(), 0600), 0);
  ASSERT_TRUE(rt::replace_file_exact_mode(dir / "prog", dir / "prog.tmp", bytes("new"), 0775).ok());
  EXPECT_EQ(mode_of(dir / "prog"), 0775u);
  EXPECT_EQ(read_text(dir / "prog"), "new");
  EXPECT_EQ(dir_entries(dir.path()), (Names{"prog"}));
}

// Whatever holds the name, a file or a link leading nowhere, is left as it was.
TEST(CreateFileExclusive, NeverReplacesWhatHasTheName) {
  TempDir dir;
  write_text(dir / "key", "first");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"key", "dangling"}) {
    auto r = rt::create_file_exclusive(dir / name, bytes("second"), 0600);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), EEXIST) << name;
  }
  EXPECT_EQ(read_text(dir / "key"), "first");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(dir_entries(dir.path()), (Names{"dangling", "key"}));
}

}  // namespace
