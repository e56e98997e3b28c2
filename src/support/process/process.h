// Child processes: the one way the core starts another program. No shell is ever involved; the
// program is looked up on PATH (the child's PATH when the options change it, else ours) and
// executed directly with the given arguments.
//
// Every child is started with fork + execve so that the process group, the parent-death signal,
// the signal mask and the standard streams are set exactly. All descriptors the core opens are
// close-on-exec, so a child inherits only its three standard streams; a failure between fork and
// exec (missing program, missing working folder, ...) is reported back through a close-on-exec
// pipe and comes out as the system's error text, never as a fake exit status.
//
// Linux ties the parent-death signal to the *thread* that forked, not to the process: a child
// started with `die_with_parent` is killed when the spawning thread ends. Start long-lived children
// from a thread that lives at least as long as they should (the runtime's threads, the serial
// executor, the thread that also waits for the child).
//
// Writing to a child whose input was closed never raises SIGPIPE in the core; it fails with an
// error text instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

namespace support {

// What a standard stream of the child is connected to.
enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe to the core
  Inherit,  // the core's own stream
};

// One change of the child's environment. A missing value removes the variable.
struct EnvChange {
  std::string name;
  std::optional<std::string> value{};
};

struct SpawnOptions {
  std::string program{};                       // a name looked up on PATH, or a path containing '/'
  std::vector<std::string> args{};             // without the program itself
  std::optional<std::filesystem::path> cwd{};  // the core's working folder when absent
  bool clear_env = false;        // start from an empty environment instead of the core's
  std::vector<EnvChange> env{};  // applied in order on top of the (possibly cleared) base
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // A new process group led by the child: kill() and time-outs then reach its whole tree, and a
  // terminal's Ctrl-C does not.
  bool own_process_group = true;
  // SIGKILL to the child when the spawning thread (see above) ends.
  bool die_with_parent = true;
  // Every process the child starts ends with it, also those in sessions or groups of their own
  // that a group kill misses: the child runs under a keeper (see keeper.h) that adopts what it
  // leaves behind and ends all of it when the child ends, when kill() or terminate() asks (both
  // then SIGKILL the child), or when the spawning thread or the core goes. pid() is then the
  // keeper's, whose exit status is the child's; a failed exec is reported as for any child.
  bool end_descendants = false;
};

// The program could not be started. `error` is the system's text with its number, e.g.
// "No such file or directory (os error 2)", or, for a NUL character in the program's name, an
// argument, the working folder or the environment (which the system would cut there), which one
// holds it: "argument 3 holds a NUL character".
struct FailedToStart {
  int error_code = 0;
  std::string error{};
};
struct Exited {
  int code = 0;
};
struct Signaled {
  int signal = 0;
};
// run()'s time limit passed; the child (its whole group when it has its own) was killed and reaped.
struct TimedOut {
  std::chrono::milliseconds after{0};
};

using ExitStatus = std::variant<Exited, Signaled>;
using RunOutcome = std::variant<FailedToStart, Exited, Signaled, TimedOut>;

struct RunResult {
  std::string program{};  // as given in the options, for error texts
  RunOutcome outcome{};
  std::string out{};  // standard output bytes (empty unless piped), undecoded
  std::string err{};  // standard error bytes (empty unless piped), undecoded

  // Exited with status 0.
  bool ok() const;
  // The exit code when the child exited normally.
  std::optional<int> exit_code() const;
  // A sentence for an error text: names the program, what happened and the tail of its error
  // output, e.g. "git exited with status 128: fatal: not a git repository".
  std::string describe() const;
};

// Runs the program to completion. Standard output and error are read concurrently, so any amount
// of output on both never deadlocks. `stdin_data` is written to the child's input, which is then
// closed; with no data the input follows `stdin_mode` (Null by default, a pipe closed at once when
// Pipe). Output read before a time-out is kept in the result. Once `cancel` (when given) is set,
// within a few tens of milliseconds the child is ended as a time-out ends it, and the outcome is
// that of the ended child. Blocks the calling thread; callable from any thread.
RunResult run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> timeout = {},
              std::string stdin_data = {}, const std::atomic<bool>* cancel = nullptr);

// The first executable regular file called `name` on the current PATH; a name containing '/' is
// checked as it is.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// The reading end of a pipe from a child. Blocking; use from one thread at a time. Moving is
// allowed while no read is in progress.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd);
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  ~PipeReader();

  // The next line without its '\n' (a final line without one is returned as it is); nullopt at
  // end of stream. Bytes are passed through undecoded.
  [[nodiscard]] Result<std::optional<std::string>> read_line();
  // As read_line(), but once `stop` is requested it ends as at the end of stream, without
  // waiting for the writer: for a reader joined while another process may hold the pipe open.
  [[nodiscard]] Result<std::optional<std::string>> read_line(const std::stop_token& stop);
  // Up to `size` bytes, buffered line data first; 0 at end of stream.
  [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size);
  // Everything up to end of stream.
  [[nodiscard]] Result<std::string> read_to_end();
  // Waits awake until read() would not block or `deadline` passes; true in the first case. For a
  // reader whose next input is due sooner than a sleep and a wake-up would take.
  bool spin_until_ready(std::chrono::steady_clock::time_point deadline);

  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  void close();

 private:
  [[nodiscard]] Result<bool> fill();  // false at end of stream
  bool wait_readable(const std::stop_token& stop);  // false once stopped

  int m_fd = -1;
  std::string m_buffer;     // read but not yet handed out
  std::size_t m_start = 0;  // first byte of m_buffer not yet handed out
};

// The writing end of a pipe to a child. Blocking; use from one thread at a time.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(int fd);
  PipeWriter(PipeWriter&& other) noexcept;
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  ~PipeWriter();

  // Writes all bytes; fails with a text (never SIGPIPE) when the child closed its input.
  [[nodiscard]] Status write_all(std::string_view bytes);
  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // Sends end of stream to the child.
  void close();

 private:
  int m_fd = -1;
};

// A long-lived child with its standard streams piped as the options say (set stdin_mode to Pipe
// to write to it). Owns the process: the destructor kills it (its group when it has its own) and
// reaps it.
//
// Threads: one thread reading stdout, one reading stderr, one writing stdin, and any number calling
// pid()/kill()/terminate()/wait()/try_wait() may work at once. Killing makes blocked readers see
// end of stream once every holder of the pipes has died. The pipes may be taken out to be owned
// by a reader thread that outlives this object.
class Child {
 public:
  // The error is the system's text, e.g. "No such file or directory (os error 2)".
  [[nodiscard]] static Result<std::unique_ptr<Child>> spawn(const SpawnOptions& options);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }

  // Streams not piped are closed readers/writers whose operations fail.
  PipeWriter& in() { return m_in; }
  PipeReader& out() { return m_out; }
  PipeReader& err() { return m_err; }
  PipeWriter take_in() { return std::move(m_in); }
  PipeReader take_out() { return std::move(m_out); }
  PipeReader take_err() { return std::move(m_err); }

  // SIGKILL / SIGTERM to the child's group (or the child alone without its own group). No effect
  // once the child has been reaped, so a reused pid is never hit.
  void kill();
  void terminate();

  // Blocks until the child ends and reaps it; later calls answer the same status. The error is
  // the system's text when waiting fails.
  [[nodiscard]] Result<ExitStatus> wait();
  // As wait(), but once the child has ended and before it is reaped (so its group id cannot have
  // been reused), SIGKILL goes to what is left of its own process group: the processes it started
  // that would otherwise outlive it. Without an own group this is wait().
  [[nodiscard]] Result<ExitStatus> wait_and_end_group();
  // The status when the child has ended (reaping it), nullopt while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  // Gives the running child up unended, for a program that outlives the core (one the person
  // opened): the destructor then neither kills nor waits for it. Nothing else may be called after.
  void let_go();

 private:
  Child() = default;
  void send_signal(int signal);
  Result<std::optional<ExitStatus>> reap_locked(bool block);
  Result<ExitStatus> wait_impl(bool end_group);

  pid_t m_pid = -1;
  int m_pidfd = -1;  // -1 when the kernel has no pidfd; then waiting polls
  bool m_group = false;
  bool m_keeper = false;  // runs under a keeper (SpawnOptions::end_descendants)
  PipeWriter m_in;
  PipeReader m_out;
  PipeReader m_err;

  std::mutex m_mutex;  // guards m_status; held while reaping so kill() never races a reap
  std::optional<ExitStatus> m_status;
};

}  // namespace support
