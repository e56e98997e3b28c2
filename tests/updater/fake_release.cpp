// A release package for the updater's tests: a real executable of this machine whose answer to
// --version is read from a trailer appended to its own file, so that one build stands in for
// every version a test publishes (an ELF file runs the same with bytes appended).
//
//   trailer "\n#gk-answer:Grovekeep 0.3.0\n"   prints that line and exits 0
//   trailer "\n#gk-answer:!exit 3\n"           exits with status 3, printing nothing
//   trailer "\n#gk-answer:!hang\n"             never answers
//   trailer "\n#gk-answer:!fork ANSWER\n"      first leaves a child behind that runs on
//                                              (detached from its streams), then answers ANSWER
//   trailer "\n#gk-answer:!setsid ANSWER\n"    the same with the child in a session of its own
// A child left behind appends its pid and a line feed to the file $GK_RELEASE_PIDS before the
// program goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void leave_child(bool own_session) {
  int ready[2];
  if (::pipe(ready) != 0) std::exit(4);
  const pid_t pid = ::fork();
  if (pid < 0) std::exit(4);
  if (pid == 0) {
    if (own_session) ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    if (const char* pids = std::getenv("GK_RELEASE_PIDS")) {
      std::ofstream(pids, std::ios::app) << ::getpid() << "\n";
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);  // end of stream once the child has noted itself
  ::close(ready[0]);
}

}  // namespace

int main() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = "\n#gk-answer:";
  // The last one: the marker's own text also sits in this program's constants.
  const size_t at = bytes.rfind(marker);
  if (at == std::string::npos) return 2;
  const size_t start = at + marker.size();
  std::string answer = bytes.substr(start, bytes.find('\n', start) - start);
  for (const auto& [prefix, own_session] :
       {std::pair<std::string, bool>{"!fork ", false}, {"!setsid ", true}}) {
    if (answer.rfind(prefix, 0) == 0) {
      leave_child(own_session);
      answer = answer.substr(prefix.size());
    }
  }
  if (answer == "!hang") {
    for (;;) ::pause();
  }
  if (answer.rfind("!exit ", 0) == 0) return std::atoi(answer.c_str() + 6);
  std::printf("%s\n", answer.c_str());
  return 0;
}
