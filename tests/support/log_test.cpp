#include "support/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogLine, FormatsUtcTimeOfDay) {
  struct Case {
    system_clock::time_point at;
    std::string want;
  };
  const auto epoch = system_clock::time_point{};
  const std::vector<Case> cases = {
      {epoch + hours(9) + minutes(5) + seconds(3) + milliseconds(42), "09:05:03.042 [t] m\n"},
      // Before 1970 counts as the epoch itself.
      {epoch - seconds(10), "00:00:00.000 [t] m\n"},
      // No date: the hours wrap at midnight.
      {epoch + days(400) + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
       "23:59:59.999 [t] m\n"},
      {epoch + days(401) + microseconds(999), "00:00:00.000 [t] m\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logx::format_line(c.at, "t", "m"), c.want);
  // Line feeds inside a message stay; the closing one is added after them.
  EXPECT_EQ(logx::format_line(epoch, "chat", "a\nb\n"), "00:00:00.000 [chat] a\nb\n\n");
}

std::string mode_and_bytes(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link";
  return std::to_string(st.st_mode & 07777) + " " + read_all(p);
}

// The log is process-wide, so its whole life is one test.
TEST(Log, InitKeepsTheLastRunsLogAndAppends) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("gk-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // Before init nothing creates a file; a missing folder leaves no file open.
  logx::log("t", "early");
  testing::internal::CaptureStderr();
  logx::init(dir / "missing" / "grovekeep.log");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "logx: could not open " + (dir / "missing" / "grovekeep.log").string() +
                     ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(logx::path().has_value());

  const auto file = dir / "grovekeep.log";
  const auto kept = dir / "grovekeep.log.1";
  { std::ofstream(file) << "left over from the last run\n"; }
  ::chmod(file.c_str(), 0644);
  logx::init(file);
  ASSERT_EQ(logx::path(), file);
  // The line said before the file opened comes first, then the log's own.
  const std::string first = read_all(file);
  EXPECT_TRUE(
      std::regex_match(first, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[t\] early\n)"
                                         R"(\d\d:\d\d:\d\d\.\d\d\d \[logx\] log initialized at )" +
                                         file.string() + "\n")))
      << first;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The last run's log is kept beside it, as private as the log.
  EXPECT_EQ(mode_and_bytes(kept), "384 left over from the last run\n");

  logx::log("chat", "hello");
  const std::string both = read_all(file);
  EXPECT_EQ(both.substr(first.size() + 12), " [chat] hello\n");

  // Links planted at either name (a person's file, or a name where a file would be made) are
  // replaced; what they name is left byte for byte and mode for mode.
  const auto person = dir / "profile";
  const auto nowhere = dir / "made-by-the-link";
  struct Case {
    std::filesystem::path at;
    std::filesystem::path target;
  };
  for (const Case& c :
       std::vector<Case>{{file, person}, {file, nowhere}, {kept, person}, {kept, nowhere}}) {
    SCOPED_TRACE(c.at.filename().string() + " to " + c.target.filename().string());
    { std::ofstream(person) << "export PATH=$HOME/bin:$PATH\n"; }
    ::chmod(person.c_str(), 0644);
    std::filesystem::remove(nowhere);
    std::filesystem::remove(c.at);
    std::filesystem::create_symlink(c.target, c.at);
    const std::string before = mode_and_bytes(c.target);
    const std::string last = c.at == kept ? read_all(file) : read_all(kept);
    logx::init(file);
    ASSERT_EQ(logx::path(), file);
    EXPECT_EQ(mode_and_bytes(c.target), before);
    EXPECT_EQ(mode_and_bytes(kept), "384 " + last);
    EXPECT_NE(read_all(file).find("[logx] log initialized at "), std::string::npos);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
