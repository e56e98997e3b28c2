#include "stub_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/process/process.h"
#include "testkit/git_repo.h"

namespace github::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGhStub = R"SH(#!/bin/sh
log="$(dirname "$0")/calls.log"
echo "gh $* | GH_CONFIG_DIR=$GH_CONFIG_DIR GH_HOST=$GH_HOST GH_TOKEN=${GH_TOKEN-unset} GITHUB_TOKEN=${GITHUB_TOKEN-unset} GH_ENTERPRISE_TOKEN=${GH_ENTERPRISE_TOKEN-unset} GITHUB_ENTERPRISE_TOKEN=${GITHUB_ENTERPRISE_TOKEN-unset} GH_PROMPT_DISABLED=$GH_PROMPT_DISABLED GH_NO_UPDATE_NOTIFIER=$GH_NO_UPDATE_NOTIFIER NO_COLOR=${NO_COLOR-unset} CLICOLOR_FORCE=${CLICOLOR_FORCE-unset} GH_FORCE_TTY=${GH_FORCE_TTY-unset}" >> "$log"
# Says the file $STUB_GH_SAY holds, exactly, on standard error and fails.
say() { cat "$STUB_GH_SAY" >&2; exit 1; }
case "$1 $2" in
  "auth token")
    if [ "$STUB_GH_TOKEN" = "hang" ]; then
      echo $$ > "$(dirname "$0")/token-hang.pid"
      exec sleep 600
    fi
    if [ "$STUB_GH_TOKEN" = "blank" ]; then echo; echo "tok-on-stdout"; echo >&2; exit 1; fi
    if [ "$STUB_GH_TOKEN" = "stale" ]; then echo "token gho_k3 has expired" >&2; exit 1; fi
    if [ "$STUB_GH_TOKEN" = "say" ]; then say; fi
    if [ -f "$GH_CONFIG_DIR/token" ]; then cat "$GH_CONFIG_DIR/token"; exit 0; fi
    echo "no oauth token found for $4" >&2; exit 1 ;;
  "auth logout") exit 0 ;;
  "auth login")
    case "$*" in
      *--with-token*)
        cat > "$GH_CONFIG_DIR/received"
        token=$(cat "$GH_CONFIG_DIR/received")
        if [ "$token" = "bad" ]; then
          echo "error validating token: HTTP 401: Bad credentials (https://api.github.com/)" >&2
          exit 1
        fi
        if [ "$token" = "mute" ]; then exit 1; fi
        if [ "$token" = "say" ]; then say; fi
        if [ "$token" = "quiet" ]; then
          # A failure told on standard output only, with the token in it.
          echo "validating the token quiet"
          echo "the token quiet was refused"
          exit 1
        fi
        if [ "$token" = "hang" ]; then
          # A host that never answers the token's validation.
          echo $$ > "$(dirname "$0")/hang.pid"
          exec sleep 600
        fi
        printf '  %s\n' "$token" > "$GH_CONFIG_DIR/token"
        exit 0 ;;
      *--web*)
        case "$STUB_GH_WEB" in
          ok)
            echo "! First copy your one-time code: ABCD-1234" >&2
            echo "Press Enter to open github.com in your browser... " >&2
            read answer
            echo "$STUB_GH_WEB_TOKEN" > "$GH_CONFIG_DIR/token"
            echo "Logged in" >&2
            exit 0 ;;
          browser)
            # Like a browser opened by gh: a process that inherits gh's output streams and
            # outlives it.
            echo "! First copy your one-time code: ABCD-1234" >&2
            read answer
            sleep 30 &
            echo $! > "$(dirname "$0")/browser.pid"
            echo "$STUB_GH_WEB_TOKEN" > "$GH_CONFIG_DIR/token"
            exit 0 ;;
          fail)
            echo one; sleep 0.05; echo two >&2; sleep 0.05
            echo three; sleep 0.05; echo four >&2; sleep 0.05
            exit 1 ;;
          leak)
            echo "HTTP 401: token ghp_0123456789abcdefghijABCDEFGHIJ012345 rejected" >&2
            echo "github_pat_11ABCDEFG0_abcdefghijklmnopqrstuvwxyz0123456789 is not valid" >&2
            exit 1 ;;
          leak-short)
            # Tokens cut short, or glued to an escape, over both streams.
            echo "error: ghp_abc123" >&2; sleep 0.05
            echo "GET /user?access_token=gho_Zq9%20ghu_x8 failed"
            exit 1 ;;
          say) say ;;
          wait)
            echo "! First copy your one-time code: WXYZ-9876" >&2
            read answer
            exec sleep 30 ;;
          *) exit 1 ;;
        esac ;;
    esac ;;
esac
echo "unexpected gh call: $*" >&2
exit 2
)SH";

constexpr const char* kSshStub = R"SH(#!/bin/sh
log="$(dirname "$0")/calls.log"
echo "ssh $*" >> "$log"
alias_name="$3"
var="STUB_SSH_$(echo "$alias_name" | tr -- '-.' '__')"
eval "value=\${$var-}"
echo "user git"
if [ -n "$value" ]; then echo "hostname $value"; else echo "hostname $alias_name"; fi
echo "port 22"
)SH";

void write_script(const fs::path& path, const char* text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

StubTools::StubTools() {
  static TempDir dir;
  m_bin = dir.path() / "bin";
  fs::create_directories(m_bin);
  write_script(m_bin / "gh", kGhStub);
  write_script(m_bin / "ssh", kSshStub);
  const char* path = getenv("PATH");
  m_original_path = path ? path : "/usr/bin:/bin";
  setenv("PATH", (m_bin.string() + ":" + m_original_path).c_str(), 1);
}

StubTools& StubTools::install() {
  static StubTools tools;
  return tools;
}

std::vector<std::string> StubTools::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(calls_log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> StubTools::calls_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (std::string& line : calls()) {
    if (line.starts_with(prefix)) out.push_back(std::move(line));
  }
  return out;
}

void StubTools::clear_calls() const {
  std::error_code ec;
  fs::remove(calls_log(), ec);
}

void git(const fs::path& folder, const std::vector<std::string>& args) {
  testkit::git_ok(folder, args, testkit::without_user_git_config());
}

void make_repo(const fs::path& folder,
               const std::vector<std::pair<std::string, std::string>>& remotes) {
  fs::create_directories(folder);
  git(folder, {"init", "-q"});
  for (const auto& [name, url] : remotes) git(folder, {"remote", "add", name, url});
}

}  // namespace github::testing
