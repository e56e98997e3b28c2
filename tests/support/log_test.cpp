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

// The log is process-wide, so its whole life is one test.
TEST(Log, InitTruncatesAndAppends) {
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
  { std::ofstream(file) << "left over from the last run\n"; }
  logx::init(file);
  ASSERT_EQ(logx::path(), file);
  const std::string first = read_all(file);
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[logx\] log initialized at )" + file.string() + "\n")))
      << first;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  logx::log("chat", "hello");
  const std::string both = read_all(file);
  EXPECT_EQ(both.substr(first.size() + 12), " [chat] hello\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
