/*
 * Checks how a process's stat line is read, first from made-up lines through parse_process_stat
 * and then from a running child through process_stat. The table turns a parsed line into a Fields
 * value and a refused one into nullopt, so one comparison covers both. The live test runs a copy
 * of sleep under an awkward name, reads its entry, then kills and reaps it and expects the entry
 * to be gone.
 */
#include "support/process/proc_stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process/process.h"
#include "testkit/temp_dir.h"

namespace support {
namespace {

struct Fields {
  std::string name;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_time = 0;
  bool operator==(const Fields&) const = default;
};

std::optional<Fields> fields_of(const std::string& line) {
  const auto stat = parse_process_stat(line);
  if (!stat) return std::nullopt;
  return Fields{stat->name, stat->state, stat->parent, stat->group, stat->start_time};
}

// Everything after the name, from the state to the start time, as the kernel writes it.
std::string rest(char state, int parent, int group, unsigned long long start) {
  // Sixteen values stand between the group and the start time, as in the kernel's layout; a count
  // off by one would give 0 or 5861376 as the start.
  return std::string(1, state) + " " + std::to_string(parent) + " " + std::to_string(group) +
         " 31 0 -1 4194560 115 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) +
         " 5861376 215 18446744073709551615";
}

TEST(ProcessStat, CountsTheFieldsFromTheLastParenthesis) {
  struct Row {
    std::string line;
    std::optional<Fields> fields;
  };
  // In the third row, a cut at the first parenthesis would give the name "a"; the cut at the last
  // one leaves Z 7 8 9 to read.
  const std::vector<Row> rows = {
      {"812 (sleep) " + rest('S', 1, 812, 2600), Fields{"sleep", 'S', 1, 812, 2600}},
      {"9 (tool shell) " + rest('R', 3, 4, 77), Fields{"tool shell", 'R', 3, 4, 77}},
      {"9 (a) b) Z 5 6) " + rest('Z', 7, 8, 9), Fields{"a) b) Z 5 6", 'Z', 7, 8, 9}},
      {"9 ((sd-pam)) " + rest('S', 1, 9, 10), Fields{"(sd-pam)", 'S', 1, 9, 10}},
      {"9 () " + rest('S', 1, 9, 10), Fields{"", 'S', 1, 9, 10}},
      {"", std::nullopt},
      {"9 sleep S 1 9", std::nullopt},
      {"9 (sleep) S 1 9", std::nullopt},  // cut before the start time
      {"9 )sleep( " + rest('S', 1, 9, 10), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(fields_of(row.line), row.fields) << row.line;
}

// A program may be called anything; a reader that split the line on spaces would take a piece of
// this one's name for its state and its parent.
TEST(ProcessStat, ReadsAProcessWhoseNameHoldsASpaceAndAParenthesis) {
  const testkit::TempDir dir;
  const std::filesystem::path program = dir.path() / "gk) x (y";
  std::filesystem::copy_file("/bin/sleep", program);
  auto child = Child::spawn({.program = program.string(),
                             .args = {"30"},
                             .stdout_mode = Stdio::Null,
                             .stderr_mode = Stdio::Null});
  ASSERT_TRUE(child) << child.error();
  const auto stat = process_stat((*child)->pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->name, "gk) x (y");
  // Just after its start the child may be running, sleeping or waiting for the disk.
  EXPECT_NE(std::string("RSD").find(stat->state), std::string::npos) << stat->state;
  EXPECT_EQ(stat->parent, ::getpid());
  EXPECT_EQ(stat->group, (*child)->pid());
  EXPECT_GT(stat->start_time, 0u);
  // Start times are counted in clock ticks, so two processes may share one.
  EXPECT_GE(stat->start_time, process_stat(::getpid())->start_time);

  (*child)->kill();
  (void)(*child)->wait();
  // A killed process keeps its entry as a zombie until the wait above reaps it.
  EXPECT_FALSE(process_stat((*child)->pid()));
}

}  // namespace
}  // namespace support
