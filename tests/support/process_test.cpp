/*
 * Drives real programs through the two ways to start one: run, which returns a RunResult once the
 * program has ended or could not start, and Child::spawn, whose Child gives the caller the streams
 * and is waited for or killed by hand. Shell scripts play most of the programs, and several print
 * a process id first so that the test can ask the system afterwards whether that process is gone.
 * The last tests set end_descendants, which puts a keeper above the program, and expect processes
 * outside its group to end too.
 */
#include "support/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "testkit/eventually.h"
#include "testkit/temp_dir.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same number as the 20971520 in the scripts below. It is far more than a pipe holds, so a
// program writing this much blocks unless its output is drained while it runs.
constexpr std::size_t k20MiB = 20 * 1024 * 1024;

SpawnOptions sh(std::string script) {
  return SpawnOptions{.program = "sh", .args = {"-c", std::move(script)}};
}

// True once `pid` no longer exists (it may take a moment for init to reap an orphan).
bool gone_soon(pid_t pid) {
  // Polls for about two seconds, 200 times 10 ms. A zombie still answers signal 0, and a refusal
  // for lack of permission also means the process exists, so ESRCH alone counts as gone.
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-process") {}
  fs::path write(const std::string& name, const std::string& text, fs::perms perms) const {
    fs::path file = path() / name;
    // The stream is a temporary, closed at the end of this statement. The permissions come after
    // it, so a file can be written and then made read-only.
    std::ofstream(file) << text;
    fs::permissions(file, perms);
    return file;
  }
};

TEST(Run, BothStreamsOf20MiBFinishWithExactCounts) {
  // Written concurrently and one after the other: a reader that drains one stream before the
  // other deadlocks on either.
  for (const char* script : {"head -c 20971520 /dev/zero & head -c 20971520 /dev/zero >&2; wait",
                             "head -c 20971520 /dev/zero; head -c 20971520 /dev/zero >&2"}) {
    RunResult result = run(sh(script), 60s);
    EXPECT_TRUE(result.ok()) << script << ": " << result.describe();
    EXPECT_EQ(result.out.size(), k20MiB) << script;
    EXPECT_EQ(result.err.size(), k20MiB) << script;
  }
}

TEST(Run, StdinDataReachesTheChildWhileItsOutputIsRead) {
  std::string data;
  data.reserve(k20MiB);
  // Numbered lines make a lost, repeated or swapped block show up in the comparison, which a
  // constant fill would hide. The loop stops with the first line that reaches 20 MiB, so the data
  // may be a few bytes longer.
  for (std::size_t i = 0; data.size() < k20MiB; ++i) data += std::to_string(i) + "\n";
  // cat stops reading once its own output pipe is full, so writing all of the input before reading
  // any output would leave both sides waiting for each other.
  RunResult result = run({.program = "cat"}, 60s, data);
  ASSERT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(result.out, data);
}

TEST(Run, StdinIsEmptyUnlessGiven) {
  // An inherited terminal or test-runner input would make cat wait forever.
  RunResult result = run({.program = "cat"}, 10s);
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(result.out, "");
}

TEST(Run, OutcomesAreToldApart) {
  TempDir dir;
  // Readable but without an execute bit, so the system refuses to run it and the last row gets
  // EACCES.
  fs::path not_executable = dir.write("plain", "#!/bin/sh\n", fs::perms::owner_read);
  struct Case {
    const char* name;
    SpawnOptions options;
    RunOutcome outcome;
    std::string describe;
  };
  // The texts show how describe() uses the error output: the closing line feed of "fatal: broken"
  // is dropped, and with no error output the colon is left out as well. A missing working folder
  // counts as a failed start with the same ENOENT as a missing program.
  std::vector<Case> cases = {
      {"success", sh("echo hi"), Exited{0}, "sh exited with status 0"},
      {"exit code", sh("echo 'fatal: broken' >&2; exit 3"), Exited{3},
       "sh exited with status 3: fatal: broken"},
      {"signal", sh("echo dying >&2; kill -TERM $$"), Signaled{SIGTERM},
       "sh was killed by signal 15 (SIGTERM): dying"},
      {"missing program",
       {.program = "gk-no-such-program"},
       FailedToStart{ENOENT, "No such file or directory (os error 2)"},
       "failed to start gk-no-such-program: No such file or directory (os error 2)"},
      {"missing folder",
       {.program = "true", .cwd = dir.path() / "absent"},
       FailedToStart{ENOENT, "No such file or directory (os error 2)"},
       "failed to start true: No such file or directory (os error 2)"},
      {"not executable",
       {.program = not_executable.string()},
       FailedToStart{EACCES, "Permission denied (os error 13)"},
       "failed to start " + not_executable.string() + ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    RunResult result = run(c.options, 10s);
    // The index tells which kind of outcome it is; the branches below compare what that kind
    // carries. They assert the kind again before std::get, which would throw on another one.
    EXPECT_EQ(result.outcome.index(), c.outcome.index()) << c.name;
    if (auto* want = std::get_if<Exited>(&c.outcome)) {
      EXPECT_EQ(result.exit_code(), want->code) << c.name;
      EXPECT_EQ(result.ok(), want->code == 0) << c.name;
    } else if (auto* want = std::get_if<Signaled>(&c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<Signaled>(result.outcome)) << c.name;
      EXPECT_EQ(std::get<Signaled>(result.outcome).signal, want->signal) << c.name;
      EXPECT_FALSE(result.ok());
    } else if (auto* want = std::get_if<FailedToStart>(&c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<FailedToStart>(result.outcome)) << c.name;
      EXPECT_EQ(std::get<FailedToStart>(result.outcome).error_code, want->error_code) << c.name;
      EXPECT_EQ(std::get<FailedToStart>(result.outcome).error, want->error) << c.name;
      // A program that did not start has no exit code at all, rather than some reserved number.
      EXPECT_FALSE(result.exit_code());
    }
    EXPECT_EQ(result.describe(), c.describe) << c.name;
  }
}

TEST(Run, DescribeQuotesOnlyTheTailOfLongErrorOutput) {
  // The error output is 5000 letters, " the end" and a line feed, 5009 bytes in all. The opening
  // "sh exited with status 1: " takes 25 characters, so the size limit below leaves at most 2074
  // for the quoted tail.
  RunResult result =
      run(sh("head -c 5000 /dev/zero | tr '\\0' a >&2; echo ' the end' >&2; "
             "exit 1"));
  std::string text = result.describe();
  EXPECT_TRUE(text.starts_with("sh exited with status 1: aaa")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("aaa the end")) << text;
  EXPECT_LT(text.size(), 2100u);
}

TEST(Run, TimeoutKillsTheWholeGroupAndKeepsEarlierOutput) {
  // The grandchild also holds the output pipe open, so only killing the group ends the run.
  auto started = std::chrono::steady_clock::now();
  RunResult result = run(sh("sleep 30 & echo $!; wait"), 300ms);
  ASSERT_TRUE(std::holds_alternative<TimedOut>(result.outcome)) << result.describe();
  // The outcome carries the limit that was given, not the time that really passed.
  EXPECT_EQ(std::get<TimedOut>(result.outcome).after, 300ms);
  EXPECT_EQ(result.describe(), "sh timed out after 300 ms");
  // Well under the 30 seconds of the sleep, so a run that merely waited for the grandchild to end
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The id was printed before the timeout, so reading it also shows that output from before the
  // kill is kept.
  pid_t grandchild = std::stoi(result.out);
  EXPECT_TRUE(gone_soon(grandchild));
}

TEST(Run, ACancelEndsTheWholeGroup) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  // The run below has no time limit, so this flag is what ends it. The other thread fills in
  // result, which is read here after the join.
  std::atomic<bool> cancel{false};
  RunResult result;
  std::thread running([&] {
    result =
        run(sh("sleep 30 & echo $! > " + pid_file.string() + "; wait"), std::nullopt, {}, &cancel);
  });
  // The shell writes the file after it has started the sleep. Cancelling sooner could end the run
  // before there was a grandchild to check.
  ASSERT_TRUE(testkit::eventually([&] { return !testkit::read_text(pid_file).empty(); }, 30s));
  cancel = true;
  running.join();
  ASSERT_TRUE(std::holds_alternative<Signaled>(result.outcome)) << result.describe();
  // A cancel has no outcome of its own: it reads as a death by SIGKILL, the same as a kill from
  // elsewhere.
  EXPECT_EQ(std::get<Signaled>(result.outcome).signal, SIGKILL);
  EXPECT_TRUE(gone_soon(std::stoi(testkit::read_text(pid_file))));
}

TEST(Run, OnlyTheStandardStreamsAreInherited) {
  // A descriptor some library opened without close-on-exec would keep a pipe open in every child.
  int leaky[2];
  // Plain pipe sets no close-on-exec flag, so both ends would pass into ls unless the spawn keeps
  // them out.
  ASSERT_EQ(::pipe(leaky), 0);
  RunResult result = run({.program = "ls", .args = {"/proc/self/fd"}}, 10s);
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(result.ok()) << result.describe();
  // ls's own directory handle is the one extra entry.
  EXPECT_EQ(result.out, "0\n1\n2\n3\n");
}

TEST(Run, ConcurrentRunsKeepTheirOwnStreams) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, since the loop goes on changing t while the threads
    // run. With it the words differ in all 80 runs, as "3-7" for thread 3 and round 7, so output
    // that strayed into another run is counted as a failure.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        RunResult result = run({.program = "echo", .args = {word}}, 20s);
        if (!result.ok() || result.out != word + "\n") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

TEST(Run, EnvironmentChangesAndWorkingFolder) {
  TempDir dir;
  ASSERT_EQ(::setenv("GK_TEST_INHERITED", "inherited", 1), 0);
  // The form without a colon prints "unset" for a variable that does not exist; one that is set
  // but empty would print as nothing. printf and pwd are built into the shell, so the script also
  // works in the row that clears the environment.
  const std::string script =
      "printf '%s|%s|%s' \"${GK_TEST_INHERITED-unset}\" \"${GK_TEST_SET-unset}\" \"$(pwd)\"";
  struct Case {
    const char* name;
    bool clear_env;
    std::vector<EnvChange> env;
    std::optional<fs::path> cwd;
    std::string expected;
  };
  std::string here = fs::current_path().string();
  // The shell reports the folder with links resolved, so the expected path must be resolved too in
  // case the temporary folder is reached through one.
  std::string there = fs::canonical(dir.path()).string();
  // A change without a value removes the variable. In the "cleared" row PATH is gone as well, yet
  // sh must still be found.
  std::vector<Case> cases = {
      {"inherited", false, {}, {}, "inherited|unset|" + here},
      {"set", false, {{.name = "GK_TEST_SET", .value = "a b=c"}}, {}, "inherited|a b=c|" + here},
      {"removed", false, {{.name = "GK_TEST_INHERITED"}}, {}, "unset|unset|" + here},
      {"later change wins",
       false,
       {{.name = "GK_TEST_SET", .value = "1"}, {.name = "GK_TEST_SET", .value = "2"}},
       {},
       "inherited|2|" + here},
      {"cleared", true, {{.name = "GK_TEST_SET", .value = "only"}}, {}, "unset|only|" + here},
      {"folder", false, {}, dir.path(), "inherited|unset|" + there},
  };
  for (const Case& c : cases) {
    SpawnOptions options = sh(script);
    options.clear_env = c.clear_env;
    options.env = c.env;
    options.cwd = c.cwd;
    RunResult result = run(options, 10s);
    EXPECT_TRUE(result.ok()) << c.name << ": " << result.describe();
    EXPECT_EQ(result.out, c.expected) << c.name;
  }
  ::unsetenv("GK_TEST_INHERITED");
}

TEST(Run, ProgramIsLookedUpOnTheChildsPath) {
  TempDir dir;
  dir.write("gk-stub-tool", "#!/bin/sh\necho stub \"$@\"\n", fs::perms::owner_all);
  // The test's own PATH does not lead to the stub, so the run below can find it only through the
  // PATH given in env.
  EXPECT_FALSE(find_executable("gk-stub-tool"));
  RunResult result =
      run({.program = "gk-stub-tool",
           .args = {"x"},
           .env = {{.name = "PATH", .value = dir.path().string() + ":/usr/bin:/bin"}}},
          10s);
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(result.out, "stub x\n");
}

TEST(FindExecutable, SearchesPathAndChecksPaths) {
  TempDir dir;
  fs::path plain = dir.write("plain", "", fs::perms::owner_read | fs::perms::owner_write);
  auto found = find_executable("sh");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_absolute());
  EXPECT_EQ(found->filename(), "sh");
  // A name with a slash is not searched for: it comes back as given if it can be run.
  EXPECT_EQ(find_executable("/bin/sh"), fs::path("/bin/sh"));
  EXPECT_FALSE(find_executable("gk-no-such-program"));
  EXPECT_FALSE(find_executable(""));
  EXPECT_FALSE(find_executable(plain.string()));
  // Folders carry execute bits as well, so a check of the permission alone would accept this one.
  EXPECT_FALSE(find_executable(dir.path().string()));
}

TEST(Child, LinesAcrossPartialReads) {
  // "ab" has no line feed yet, so it is held until "c\n" completes it as "abc". The empty line
  // must come out as an empty string, and "tail", which has no line feed, when the output ends.
  auto child = Child::spawn(sh("printf ab; sleep 0.1; printf 'c\\n\\nd\\n'; printf tail"));
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> lines;
  while (true) {
    auto line = (*child)->out().read_line();
    ASSERT_TRUE(line) << line.error();
    // The outer value tells an error from a result; the inner one is empty at the end of the
    // output, which keeps the end apart from an empty line.
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "", "d", "tail"}));
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(std::holds_alternative<Exited>(*status));
}

// A reader that waits awake must stop waiting as soon as a read would return, whatever the
// reason, and only then: a wrong "ready" would make the read block after all.
TEST(PipeReader, SpinUntilReadyTellsWhetherAReadWouldReturnAtOnce) {
  struct Case {
    const char* name;
    const char* written;  // into the pipe before the wait
    bool read_a_line;     // the reader holds the rest of what it read
    bool writer_closed;
    bool ready;
  };
  // In the third row read_line returns "one" and the reader keeps "two". The pipe is then empty,
  // so looking at the descriptor alone would wrongly say not ready. A closed writer counts as
  // ready because a read would report the end at once.
  const Case cases[] = {
      {"nothing written", "", false, false, false},
      {"input in the pipe", "line\n", false, false, true},
      {"the rest of a read in the reader", "one\ntwo", true, false, true},
      {"the writer gone", "", false, true, true},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    PipeReader reader(fds[0]);
    const std::string written = c.written;
    ASSERT_EQ(::write(fds[1], written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
    if (c.read_a_line) ASSERT_TRUE(reader.read_line());
    if (c.writer_closed) ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + 20ms;
    EXPECT_EQ(reader.spin_until_ready(deadline), c.ready) << c.name;
    // Giving up is right only once the deadline has passed; a ready reader may return sooner, so
    // its time is not checked.
    if (!c.ready) EXPECT_GE(std::chrono::steady_clock::now(), deadline) << c.name;
    if (!c.writer_closed) ::close(fds[1]);
  }
}

TEST(Child, WritesAndReadsConcurrently) {
  auto child = Child::spawn({.program = "cat", .stdin_mode = Stdio::Pipe});
  ASSERT_TRUE(child) << child.error();
  // Taken out of the child so that the writing thread has the input to itself while this one
  // reads.
  PipeWriter in = (*child)->take_in();
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(in.write_all("line " + std::to_string(i) + "\n"));
    // cat ends when its input does. Without this close the reading loop and the wait below would
    // not finish.
    in.close();
  });
  int count = 0;
  while (auto line = (*child)->out().read_line().value()) {
    EXPECT_EQ(*line, "line " + std::to_string(count));
    ++count;
  }
  writer.join();
  EXPECT_EQ(count, 20000);
  auto status = (*child)->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<Exited>(*status).code, 0);
}

TEST(Child, KillReachesGrandchildrenAndUnblocksTheReader) {
  auto child = Child::spawn(sh("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  pid_t grandchild = std::stoi((*child)->out().read_line().value().value());
  // A starting value that differs from the expected nullopt, so the check after the join proves
  // that the read came back with the end of the output.
  std::optional<std::string> after_kill = "unset";
  // The grandchild holds the output pipe too, so this read ends only when both processes are gone.
  std::thread reader([&] { after_kill = (*child)->out().read_line().value(); });
  EXPECT_EQ((*child)->try_wait().value(), std::nullopt);
  (*child)->kill();
  EXPECT_TRUE(gone_soon(grandchild));
  reader.join();
  EXPECT_EQ(after_kill, std::nullopt);
  auto status = (*child)->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<Signaled>(*status).signal, SIGKILL);
  // Reaped: later waits answer the same status and signals go nowhere.
  (*child)->terminate();
  EXPECT_EQ(std::get<Signaled>((*child)->wait().value()).signal, SIGKILL);
  EXPECT_EQ(std::get<Signaled>((*child)->try_wait().value().value()).signal, SIGKILL);
}

TEST(Child, EndingTheGroupReachesWhatAnExitedChildLeftRunning) {
  struct Case {
    const char* name;
    bool end_group;
  };
  for (const Case& c : {Case{"wait", false}, Case{"wait_and_end_group", true}}) {
    // The shell exits at once and leaves the sleep running in its group, so the two ways of
    // waiting differ in what becomes of the sleep.
    auto child = Child::spawn(sh("sleep 30 & echo $!"));
    ASSERT_TRUE(child) << child.error();
    pid_t left = std::stoi((*child)->out().read_line().value().value());
    auto status = c.end_group ? (*child)->wait_and_end_group() : (*child)->wait();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(std::get<Exited>(*status).code, 0) << c.name;
    if (c.end_group) {
      EXPECT_TRUE(gone_soon(left)) << c.name;
    } else {
      EXPECT_EQ(::kill(left, 0), 0) << c.name << ": a plain wait leaves the group alone";
      ::kill(left, SIGKILL);
    }
  }
}

TEST(Child, StartsWithDefaultSignalHandling) {
  // The core blocks or ignores signals for its own reasons; a child must not inherit that, or
  // terminate() stops working on it. sleep keeps whatever mask and dispositions it is given.
  struct Case {
    const char* name;
    int signal;
    bool block;  // else ignore
  };
  std::vector<Case> cases = {{"blocked in the spawning thread", SIGTERM, true},
                             {"ignored by the process", SIGINT, false}};
  for (const Case& c : cases) {
    std::optional<ExitStatus> status;
    // A signal mask belongs to one thread, so blocking in a thread of its own leaves the test's
    // mask alone. Ignoring a signal holds for the whole process, which is why the old action is
    // put back right after the spawn.
    std::thread spawner([&] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, c.signal);
      if (c.block) pthread_sigmask(SIG_BLOCK, &set, nullptr);
      struct sigaction ignore {
      }, old{};
      ignore.sa_handler = SIG_IGN;
      if (!c.block) sigaction(c.signal, &ignore, &old);
      sigset_t before, after;
      // Read after the blocking above, so in the first case SIGTERM is in it and must still be in
      // the mask read after the spawn.
      pthread_sigmask(SIG_BLOCK, nullptr, &before);
      // Short on purpose: if the signal had no effect, the sleep would end with status 0 after 5
      // seconds and fail the test instead of stalling it.
      auto child = Child::spawn({.program = "sleep", .args = {"5"}});
      pthread_sigmask(SIG_BLOCK, nullptr, &after);
      if (!c.block) sigaction(c.signal, &old, nullptr);
      ASSERT_TRUE(child);
      // Starting a child leaves the spawning thread's own mask as it was.
      for (int sig = 1; sig < 32; ++sig)
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << c.name << " " << sig;
      ::kill((*child)->pid(), c.signal);
      // The wait belongs in this thread: a child is killed with SIGKILL when the thread that
      // spawned it ends, and that would hide the signal under test.
      status = (*child)->wait().value();
    });
    spawner.join();
    // A failed assertion inside the thread leaves just the lambda, so an empty status here stands
    // for a spawn that went wrong.
    ASSERT_TRUE(status && std::holds_alternative<Signaled>(*status)) << c.name;
    EXPECT_EQ(std::get<Signaled>(*status).signal, c.signal) << c.name;
  }
}

TEST(Child, TerminateSendsSigterm) {
  auto child = Child::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  (*child)->terminate();
  EXPECT_EQ(std::get<Signaled>((*child)->wait().value()).signal, SIGTERM);
}

TEST(Child, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto child = Child::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(child);
    pid = (*child)->pid();
  }
  // Not even a zombie is left.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Child, DiesWithTheSpawningThread) {
  // Declared outside the thread so that the Child outlives it; the kill seen below then cannot
  // come from the destructor.
  std::unique_ptr<Child> child;
  std::thread spawner([&] {
    auto spawned = Child::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(spawned);
    child = std::move(*spawned);
  });
  spawner.join();
  ASSERT_TRUE(child);
  EXPECT_EQ(std::get<Signaled>(child->wait().value()).signal, SIGKILL);
}

TEST(Child, ErrorsAreTextsNotSignals) {
  auto missing = Child::spawn({.program = "gk-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  auto child = Child::spawn({.program = "true", .stdin_mode = Stdio::Pipe});
  ASSERT_TRUE(child);
  // Waiting first makes sure the reading end of the input is closed before the write.
  ASSERT_TRUE((*child)->wait());
  // The child is gone, so its input has no reader: this must fail without SIGPIPE.
  auto written = (*child)->in().write_all(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
  // Output can still be read after the child was reaped; with nothing written, that is an empty
  // text and not an error.
  EXPECT_EQ((*child)->err().read_to_end().value(), "");

  // Neither stream is a pipe here, as standard input has to be asked for. Using them gives an
  // error value.
  auto unpiped = Child::spawn({.program = "true", .stdout_mode = Stdio::Null});
  ASSERT_TRUE(unpiped);
  EXPECT_FALSE((*unpiped)->out().read_line());
  EXPECT_FALSE((*unpiped)->in().write_all("x"));
}

// The system would cut each of these at the NUL, so the child would get another argument, folder
// or variable than the one given.
TEST(Run, ANulCharacterIsRefusedRatherThanCut) {
  using namespace std::string_literals;
  struct Case {
    SpawnOptions options;
    std::string error;
  };
  // The s suffix keeps what follows the NUL: "sh\0x"s has four characters, while the plain literal
  // would become "sh". Arguments are counted from 1, so the bad one after "a" is argument 2. The
  // last row takes the way through a keeper and must be refused in the same words.
  const std::vector<Case> cases = {
      {{.program = "sh\0x"s}, "the program's name holds a NUL character"},
      {{.program = "echo", .args = {"a", "b\0c"s}}, "argument 2 holds a NUL character"},
      {{.program = "echo", .cwd = fs::path("/tmp\0x"s)},
       "the working folder holds a NUL character"},
      {{.program = "echo", .env = {{.name = "GK_TEST", .value = "a\0b"s}}},
       "the environment variable GK_TEST holds a NUL character"},
      {{.program = "echo", .args = {"x\0"s}, .end_descendants = true},
       "argument 1 holds a NUL character"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.options);
    const auto* failed = std::get_if<FailedToStart>(&result.outcome);
    ASSERT_TRUE(failed) << c.error;
    EXPECT_EQ(failed->error, c.error);
    // run reports the refusal as a failed start, spawn as its error; both must carry the same
    // text.
    auto child = Child::spawn(c.options);
    ASSERT_FALSE(child) << c.error;
    EXPECT_EQ(child.error().text, c.error);
  }
}

// A tool the child starts in a session of its own (as an agent runs its shell tools), and one
// orphaned while the child still runs: a group kill reaches neither.
constexpr const char* kLeavesTwoBehind =
    "echo $$; setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!; "
    "(sleep 300 </dev/null >/dev/null 2>&1 & echo $!); ";

// Turns a status into text so that a failed comparison prints something readable. Whatever is not
// Exited is taken to be Signaled, and std::get throws otherwise.
std::string status_text(const ExitStatus& status) {
  if (const auto* exited = std::get_if<Exited>(&status))
    return "exit " + std::to_string(exited->code);
  return "signal " + std::to_string(std::get<Signaled>(status).signal);
}

// Reads one id per line, in the order the script prints them: the shell, the tool in its own
// session, then the orphan. If the output ends early, value() throws.
std::vector<pid_t> read_pids(Child& child, int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i)
    pids.push_back(std::stoi(child.out().read_line().value().value()));
  return pids;
}

TEST(Child, EveryDescendantEndsWithAChildThatAsksForIt) {
  struct Case {
    const char* name;
    std::string script;
    // The program's id is passed separately because pid() of a child started with end_descendants
    // is the keeper's.
    std::function<void(Child&, pid_t program)> end;
    ExitStatus status;
  };
  // The first script waits at "read line" until the test writes to it. In the other two, exec
  // turns the shell into the sleep under the same id, so SIGTERM sent to that id hits the program
  // itself, and the keeper has to report that signal as the child's status.
  std::vector<Case> cases = {
      {"the child exits", std::string(kLeavesTwoBehind) + "read line; exit 3",
       [](Child& c, pid_t) { ASSERT_TRUE(c.in().write_all("go\n")); }, Exited{.code = 3}},
      {"kill()", std::string(kLeavesTwoBehind) + "exec sleep 300",
       [](Child& c, pid_t) { c.kill(); }, Signaled{.signal = SIGKILL}},
      {"the program is killed by someone else", std::string(kLeavesTwoBehind) + "exec sleep 300",
       [](Child&, pid_t program) { ::kill(program, SIGTERM); }, Signaled{.signal = SIGTERM}},
  };
  for (Case& c : cases) {
    SpawnOptions options = sh(c.script);
    options.stdin_mode = Stdio::Pipe;
    options.end_descendants = true;
    auto child = Child::spawn(options);
    ASSERT_TRUE(child) << c.name << ": " << child.error();
    std::vector<pid_t> left = read_pids(**child, 3);
    const pid_t program = left.front();
    // What remains are the two processes a group kill would miss.
    left.erase(left.begin());
    // Both must be alive before the end is brought about, or finding them gone afterwards would
    // prove nothing.
    for (pid_t pid : left) ASSERT_EQ(::kill(pid, 0), 0) << c.name;
    c.end(**child, program);
    auto status = (*child)->wait();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status_text(*status), status_text(c.status)) << c.name;
    // The keeper waited for them before it exited.
    for (pid_t pid : left) EXPECT_NE(::kill(pid, 0), 0) << c.name << ": pid " << pid;
  }
}

TEST(Child, TheDescendantsEndWithTheSpawningThread) {
  std::unique_ptr<Child> child;
  std::vector<pid_t> left;
  std::thread spawner([&] {
    SpawnOptions options = sh(std::string(kLeavesTwoBehind) + "exec sleep 300");
    options.end_descendants = true;
    auto spawned = Child::spawn(options);
    ASSERT_TRUE(spawned);
    child = std::move(*spawned);
    // Read before the thread ends, since its end kills the program and all below it.
    left = read_pids(*child, 3);
  });
  spawner.join();
  ASSERT_TRUE(child);
  EXPECT_EQ(std::get<Signaled>(child->wait().value()).signal, SIGKILL);
  // Checked at once and without polling: when wait returns, the descendants must already be gone.
  for (pid_t pid : left) EXPECT_NE(::kill(pid, 0), 0) << "pid " << pid;
}

TEST(Child, AProgramUnderAKeeperFailsToStartAsAnyOther) {
  auto missing = Child::spawn({.program = "/gk/no/such/program", .end_descendants = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  // With nothing after the script, $0 is the name the program was started under. It must be "sh"
  // and show nothing of the keeper, and both streams and the exit code must come through
  // unchanged.
  RunResult ran = run({.program = "sh",
                       .args = {"-c", "echo $0 out; echo err >&2; exit 4"},
                       .end_descendants = true});
  EXPECT_EQ(ran.out, "sh out\n");
  EXPECT_EQ(ran.err, "err\n");
  EXPECT_EQ(ran.exit_code(), 4);
}

}  // namespace
}  // namespace support
