// Small helpers every benchmark program of this folder shares: failing loudly, temporary
// folders, percentiles, and the one report line (figure, floor, ratio, goal). Header-only.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

inline fs::path temp_dir(const char* prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) die("no temporary folder");
  return templ;
}

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// One line of a benchmark's report: the figure, its floor (measured in the same run) and their
// ratio, with the goal the figure is held to.
inline void report(const std::string& what, double figure, const std::string& unit, double floor,
                   const std::string& floor_what, const std::string& goal) {
  std::printf("%-44s %10.3f %s   floor %10.3f %s (%s)   ratio %6.2f   goal %s\n", what.c_str(),
              figure, unit.c_str(), floor, unit.c_str(), floor_what.c_str(),
              floor > 0 ? figure / floor : 0.0, goal.c_str());
  std::fflush(stdout);
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An executable shell script at `path`.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace bench
