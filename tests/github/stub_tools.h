// Test helpers: temporary folders, a stub `gh` and `ssh` first on PATH, and real git repositories
// with a given origin.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace github::testing {

using testkit::read_text;
using testkit::write_text;

// A fresh folder under the system temp folder, removed with everything in it at destruction.
class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-github") {}
};

// Puts stub `gh` and `ssh` scripts first on PATH for the rest of the process. The stubs log
// every call, one line each, to the file `calls_log()`:
//   gh <args...> | GH_CONFIG_DIR=<dir> GH_HOST=<host> GH_TOKEN=<value or unset> ... NO_COLOR=...
//   CLICOLOR_FORCE=... GH_FORCE_TTY=...
// Where a mode below is "say", gh writes the bytes of the file $STUB_GH_SAY on standard error
// and exits 1.
//   ssh <args...>
// gh behaviour:
//   auth token          prints $GH_CONFIG_DIR/token (exit 0), else fails with a message; with
//                       $STUB_GH_TOKEN "hang" never answers (its pid goes to <bin>/token-hang.pid),
//                       with "blank" fails with a token on stdout and a blank line on stderr,
//                       with "say" says,
//                       with "stale" fails naming a short token on stderr
//   auth login ... --with-token   stores the line read from stdin as the token ($GH_CONFIG_DIR/
//                       received keeps the exact bytes); the token "bad" fails like GitHub does,
//                       "hang" never answers (its pid goes to <bin>/hang.pid), "say" says, "mute"
//                       fails printing nothing, "quiet" fails telling why on standard output only
//   auth login ... --web   follows $STUB_GH_WEB: "ok" (code on stderr, waits for Enter, signs
//                       in with token $STUB_GH_WEB_TOKEN), "fail" (four one-word lines over
//                       both streams, exit 1), "silent" (exit 1), "leak" (two lines holding
//                       tokens on stderr, exit 1), "leak-short" (two lines holding short tokens,
//                       one glued to an escape, over both streams, exit 1), "say", "wait" (code,
//                       then hangs)
//   auth logout         exit 0
// ssh -G -- <alias> prints "hostname <value of $STUB_SSH_<alias with - as _>>" when that
// variable is set, else "hostname <alias>".
class StubTools {
 public:
  static StubTools& install();
  const std::filesystem::path& bin() const { return m_bin; }
  std::filesystem::path calls_log() const { return m_bin / "calls.log"; }
  std::vector<std::string> calls() const;
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  void clear_calls() const;

 private:
  StubTools();
  std::filesystem::path m_bin;
  std::string m_original_path;
};

// Runs git with the arguments in `folder`; fails the test on error.
void git(const std::filesystem::path& folder, const std::vector<std::string>& args);
// A new repository at `folder` with the given remotes (name, url) added in order.
void make_repo(const std::filesystem::path& folder,
               const std::vector<std::pair<std::string, std::string>>& remotes);

}  // namespace github::testing
