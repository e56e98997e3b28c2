// What /proc says of a process: the one reader of /proc/<pid>/stat.
//
// The file is "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
// utime stime cutime cstime priority nice threads itrealvalue starttime ...". The name (comm) is
// whatever the program was called or named itself, spaces and ')' included, so the fields are
// counted from the last ')', never split on spaces from the start.
//
// Pure reads of the kernel's files; any thread. Processes end while they are looked at, so every
// answer may be out of date by the time it is used; act on a process through a pidfd.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace support {

struct ProcessStat {
  std::string name;  // comm: at most 15 bytes, as the kernel keeps it
  char state = 0;    // 'R', 'S', 'Z', ...
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

// The process's line read, or none when it has ended or the line cannot be read.
std::optional<ProcessStat> process_stat(pid_t pid);

// The whole of a /proc file, or the empty text: the file of a process that just ended cannot be
// read (ESRCH).
std::string read_proc_file(const std::string& path);

// The fields of a /proc/<pid>/stat line, or none when it is not one.
std::optional<ProcessStat> parse_process_stat(const std::string& line);

}  // namespace support
