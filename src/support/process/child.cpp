#include "support/process/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/process/descriptors.h"
#include "support/process/orphans.h"
#include "support/process/os_error.h"
#include "support/process/spawn.h"

namespace support {

using detail::close_fd;
using detail::decode_status;
using detail::open_pidfd;
using detail::os_error_text;
using detail::spawn_child;
using detail::Spawned;
using detail::wait_exited_no_reap;

Result<std::unique_ptr<Child>> Child::spawn(const SpawnOptions& options) {
  auto started = spawn_child(options, false);
  if (auto* failed = std::get_if<FailedToStart>(&started)) return fail(failed->error);
  Spawned spawned = std::get<Spawned>(started);
  std::unique_ptr<Child> child(new Child());
  child->m_pid = spawned.pid;
  child->m_pidfd = open_pidfd(spawned.pid);
  child->m_group = options.own_process_group;
  child->m_keeper = options.end_descendants;
  child->m_in = PipeWriter(spawned.in);
  child->m_out = PipeReader(spawned.out);
  child->m_err = PipeReader(spawned.err);
  return child;
}

Child::~Child() {
  if (m_pid > 0) {
    kill();
    (void)wait();
  }
  close_fd(m_pidfd);
}

void Child::let_go() {
  std::lock_guard lock(m_mutex);
  if (!m_status) m_pid = -1;
}

void Child::send_signal(int signal) {
  std::lock_guard lock(m_mutex);
  if (m_status || m_pid <= 0) return;
  // A keeper ends the program and all it left behind on SIGTERM; a signal to the group would
  // reach the keeper before it could do so.
  if (m_keeper) {
    ::kill(m_pid, SIGTERM);
    return;
  }
  ::kill(m_group ? -m_pid : m_pid, signal);
}

void Child::kill() { send_signal(SIGKILL); }

void Child::terminate() { send_signal(SIGTERM); }

Result<std::optional<ExitStatus>> Child::reap_locked(bool block) {
  if (m_status) return m_status;
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(m_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return fail(os_error_text(errno));
  if (reaped == 0) return std::optional<ExitStatus>();
  detail::note_reaped(m_pid);
  if (m_keeper) detail::keeper_ended();
  m_status = decode_status(status);
  return m_status;
}

Result<ExitStatus> Child::wait() { return wait_impl(false); }

Result<ExitStatus> Child::wait_and_end_group() { return wait_impl(true); }

Result<ExitStatus> Child::wait_impl(bool end_group) {
  {
    std::lock_guard lock(m_mutex);
    if (m_status) return *m_status;
  }
  // Blocking without the lock keeps kill() usable meanwhile; the reap itself happens under the
  // lock so kill() never signals a pid that was already released.
  wait_exited_no_reap(m_pid, m_pidfd);
  std::lock_guard lock(m_mutex);
  if (end_group && m_group && !m_status) ::kill(-m_pid, SIGKILL);
  auto status = reap_locked(true);
  if (!status) return std::unexpected(status.error());
  return **status;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(m_mutex);
  return reap_locked(false);
}

}  // namespace support
