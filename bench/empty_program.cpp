// The floor of the headless start benchmark: a program that does nothing but print one line (as
// the core prints its boot URL) and wait to be stopped.
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("http://127.0.0.1:1/?boot=0\n");
  std::fflush(stdout);
  ::pause();
  return 0;
}
