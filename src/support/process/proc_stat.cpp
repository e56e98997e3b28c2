/*
 * Reads a /proc file whole and picks a process's name, state, parent, group and start time from
 * its stat line; a file that cannot be opened gives empty text, which the parser turns into no
 * result.
 */
#include "support/process/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace support {

std::optional<ProcessStat> parse_process_stat(const std::string& line) {
  const std::size_t open = line.find('(');
  // In "7 (a) b) S 1 7 ..." the last ')' makes the name "a) b".
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat{.name = line.substr(open + 1, close - open - 1)};
  int parent = 0;
  int group = 0;
  // Starred fields are skipped and not counted, so a full match yields 4.
  if (std::sscanf(line.c_str() + close + 1,
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &parent, &group, &stat.start_time) != 4) {
    return std::nullopt;
  }
  stat.parent = parent;
  stat.group = group;
  return stat;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  return parse_process_stat(read_proc_file("/proc/" + std::to_string(pid) + "/stat"));
}

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace support
