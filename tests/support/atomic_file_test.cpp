/*
 * Checks atomic writing, moving a bad file aside and the cleanup of abandoned temp files, using
 * real files in a fresh folder for each test. A write goes to a temp file beside the target and is
 * then renamed over it, so the tests count folder entries to see that nothing extra stays behind.
 * The cleanup recognises such leftovers by a name made of the target, ".tmp-", the writer's pid, a
 * dash and a counter.
 */
#include "support/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/kept_aside.h"
#include "support/log.h"
#include "support/process/process.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"
#include "testkit/without_file_override.h"

namespace support {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override { dir = testkit::make_temp_dir("gk-atomic"); }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner access again in case a test ended with the folder locked, as remove_all
    // could not empty it otherwise. Errors go to ec, so cleaning up does not throw.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }

  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, so an empty result alone does not prove that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
    return st.st_mode & 07777;
  }
  size_t entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
};

TEST_F(AtomicFileTest, WritesExactBytesWithRequestedModeDespiteUmask) {
  // This umask would cut 0644 down to 0600 if the mode were merely passed when creating the file,
  // so the test passes only if the mode is set regardless of it. The umask belongs to the whole
  // process and is put back after the loop.
  const mode_t old_umask = ::umask(0077);
  // The length 9 is given because the text holds a zero byte: without it the string would end
  // after the 6 letters of "binary". The other cases are an empty file and one of 3 MiB.
  const std::vector<std::pair<mode_t, std::string>> cases = {
      {0600, std::string("binary\0\xFF\n", 9)},
      {0644, ""},
      {0640, std::string(3 << 20, 'x')},
  };
  for (const auto& [mode, bytes] : cases) {
    // The mode is printed in decimal, so 0600 gives "f384". The names differ, which lets the entry
    // count be compared with the number of cases.
    const fs::path file = dir / ("f" + std::to_string(mode));
    ASSERT_TRUE(write_file_atomic(file, bytes, mode).has_value());
    EXPECT_EQ(read(file), bytes);
    EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
  }
  ::umask(old_umask);
  EXPECT_EQ(entries(), cases.size());  // no temp file left behind
}

TEST_F(AtomicFileTest, ReplacesExistingContentAndMode) {
  const fs::path file = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(file, "old old old", 0644).has_value());
  // No mode is passed here, and the result is 0600: the default applies, and the 0644 of the file
  // being replaced is not carried over.
  ASSERT_TRUE(write_file_atomic(file, "new").has_value());
  EXPECT_EQ(read(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, FailureNamesPathAndSystemErrorAndLeavesNoTempFile) {
  const fs::path occupied = dir / "occupied";
  fs::create_directories(occupied / "child");
  // The two targets fail at different stages: in the first the temp file cannot be created at all,
  // in the second it exists and has to be removed again.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "no-such-dir" / "x.json", "No such file or directory"},
      {occupied, "Is a directory"},  // fails at the rename, after the temp file was written
  };
  for (const auto& [target, reason] : cases) {
    Status result = write_file_atomic(target, "data");
    ASSERT_FALSE(result.has_value()) << target;
    EXPECT_EQ(result.error().text, "failed to write " + target.string() + ": " + reason);
  }
  EXPECT_TRUE(fs::is_directory(occupied / "child"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, AFolderThatCannotBeFlushedAfterTheRenameIsLoggedAndTheWriteStands) {
  const fs::path log = dir / "grovekeep.log";
  logx::init(log);
  // Files can be made and renamed there, but the folder cannot be opened to be flushed.
  const fs::path folder = dir / "unreadable";
  fs::create_directories(folder);
  const fs::path file = folder / "telemetry-opt-out";
  ASSERT_TRUE(write_file_atomic(file, "old").has_value());
  // Mode 0300 lets the owner create and rename entries but not open the folder for reading, which
  // is what flushing it needs.
  fs::permissions(folder, fs::perms(0300));
  Status written;
  {
    // A process allowed to override file permissions, such as one run by root, would open the
    // folder anyway and no failure would occur. The guard covers just this write.
    testkit::WithoutFileOverride as_its_owner;
    written = write_file_atomic(file, "new");
  }
  // Listing the folder below needs read permission, so it is restored before the checks.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_NE(read(log).find("[files] " + file.string() +
                           " is written, but its folder could not be flushed (Permission denied): "
                           "the change may not survive a power cut"),
            std::string::npos)
      << read(log);
}

TEST_F(AtomicFileTest, MoveAsideBadRenamesWithMillisecondSuffix) {
  const fs::path file = dir / "registry.json";
  ASSERT_TRUE(write_file_atomic(file, "{broken").has_value());
  support::Result<fs::path> moved = move_aside_bad(file);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(*moved), "{broken");
  const std::string name = moved->filename().string();
  const std::string prefix = "registry.json.bad-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const std::string digits = name.substr(prefix.size());
  // The count of milliseconds has 13 digits from 2001 until 2286; 1700000000000 is one such value.
  EXPECT_EQ(digits.size(), 13u) << name;  // milliseconds since the epoch, this century
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(moved->parent_path(), dir);

  // Here the error is the bare system message, without the path that a failed write puts in front.
  EXPECT_EQ(move_aside_bad(dir / "absent.json"), support::fail("No such file or directory"));
}

TEST_F(AtomicFileTest, AbandonedTempFilesAreRemovedAndEverythingElseKept) {
  // Three kinds of writer are needed: a pid whose process has ended, one that is certainly alive,
  // and this process itself. The sleeper's 600 seconds outlast the test by far.
  const pid_t dead = testkit::ended_process_pid();
  ASSERT_GT(dead, 0);
  auto sleeper = Child::spawn(SpawnOptions{
      .program = "sleep", .args = {"600"}, .stdout_mode = Stdio::Null, .stderr_mode = Stdio::Null});
  ASSERT_TRUE(sleeper) << sleeper.error();
  const std::string live = std::to_string((*sleeper)->pid());
  const std::string own = std::to_string(::getpid());
  const std::string gone = std::to_string(dead);

  enum class Kind { File, Folder, Link };
  enum class Outcome { Removed, Kept };
  struct Case {
    std::string why;
    std::string name;
    Kind kind;
    Outcome outcome;
  };
  // The name has to match in full before the pid matters. The mark that counts is the last one, so
  // "a.tmp-1-2" is a valid target. Both numbers must be written without a sign or leading zeros,
  // pid 0 is refused, and 99999999999 does not fit a 32-bit pid. This process's own pid counts as
  // abandoned, because the cleanup is meant to run before its first write.
  const std::vector<Case> cases = {
      {"a writer that has ended", "registry.json.tmp-" + gone + "-0", Kind::File, Outcome::Removed},
      {"its later write", "registry.json.tmp-" + gone + "-41", Kind::File, Outcome::Removed},
      {"a target whose name has the mark", "a.tmp-1-2.tmp-" + gone + "-0", Kind::File,
       Outcome::Removed},
      {"this process, before it writes", "inbox.json.tmp-" + own + "-3", Kind::File,
       Outcome::Removed},
      {"a live other process", "registry.json.tmp-" + live + "-0", Kind::File, Outcome::Kept},
      {"the file itself", "registry.json", Kind::File, Outcome::Kept},
      {"a file moved aside", "registry.json.bad-1700000000000", Kind::File, Outcome::Kept},
      {"no counter", "registry.json.tmp-" + gone, Kind::File, Outcome::Kept},
      {"no target", ".tmp-" + gone + "-0", Kind::File, Outcome::Kept},
      {"a leading zero in the pid", "registry.json.tmp-0" + gone + "-0", Kind::File, Outcome::Kept},
      {"a leading zero in the counter", "registry.json.tmp-" + gone + "-01", Kind::File,
       Outcome::Kept},
      {"a signed pid", "registry.json.tmp--" + gone + "-0", Kind::File, Outcome::Kept},
      {"pid 0", "registry.json.tmp-0-0", Kind::File, Outcome::Kept},
      {"a pid past any pid", "registry.json.tmp-99999999999-0", Kind::File, Outcome::Kept},
      {"a suffix after the counter", "registry.json.tmp-" + gone + "-0.swp", Kind::File,
       Outcome::Kept},
      {"a folder of that name", "registry.json.tmp-" + gone + "-1", Kind::Folder, Outcome::Kept},
      {"a link of that name", "registry.json.tmp-" + gone + "-2", Kind::Link, Outcome::Kept},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    switch (c.kind) {
      case Kind::File:
        ASSERT_TRUE(testkit::write_text(path, "partial")) << c.why;
        break;
      case Kind::Folder:
        fs::create_directories(path / "inside");
        break;
      case Kind::Link:
        // The link points to registry.json, which an earlier case created, so following it by
        // mistake would reach a file that must stay.
        fs::create_symlink("registry.json", path);
        break;
    }
  }
  // Only the folder itself is looked at, not what lies below it.
  const fs::path below = dir / "gh" / ("hosts.yml.tmp-" + gone + "-0");
  ASSERT_TRUE(testkit::write_text(below, "partial"));

  remove_abandoned_temp_files(dir);
  for (const Case& c : cases) {
    // symlink_status looks at the link itself, so the link case is judged by its own presence and
    // not by that of its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), c.outcome == Outcome::Kept)
        << c.why << ": " << c.name;
  }
  EXPECT_EQ(read(dir / "registry.json"), "partial");
  EXPECT_TRUE(fs::is_directory(dir / ("registry.json.tmp-" + gone + "-1") / "inside"));
  EXPECT_TRUE(fs::exists(below));

  remove_abandoned_temp_files(dir / "absent");  // a folder that is not there: nothing to do
}

}  // namespace
}  // namespace support
