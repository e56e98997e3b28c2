// A release package for the updater's tests: a real executable of this machine whose answer to
// --version is read from a trailer appended to its own file, so that one build stands in for
// every version a test publishes (an ELF file runs the same with bytes appended).
//
//   trailer "\n#gk-answer:Grovekeep 0.3.0\n"   prints that line and exits 0
//   trailer "\n#gk-answer:!exit 3\n"           exits with status 3, printing nothing
//   trailer "\n#gk-answer:!hang\n"             never answers
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = "\n#gk-answer:";
  // The last one: the marker's own text also sits in this program's constants.
  const size_t at = bytes.rfind(marker);
  if (at == std::string::npos) return 2;
  const size_t start = at + marker.size();
  const std::string answer = bytes.substr(start, bytes.find('\n', start) - start);
  if (answer == "!hang") {
    for (;;) ::pause();
  }
  if (answer.rfind("!exit ", 0) == 0) return std::atoi(answer.c_str() + 6);
  std::printf("%s\n", answer.c_str());
  return 0;
}
