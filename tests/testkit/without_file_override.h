// Makes file permissions bind the calling thread even when the tests run as root, for cases of a
// folder that cannot be written: while the guard lives, this thread's effective capabilities lack
// the overrides of file permissions (other threads keep theirs, and a child it starts gets them
// back at its exec). Root then meets the permission bits as the files' owner would. For anyone
// else the guard changes nothing. Header-only.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testkit {

class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    constexpr unsigned kOverrides =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    reduced[0].effective &= ~kOverrides;
    m_reduced = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~WithoutFileOverride() {
    if (m_reduced) ::syscall(SYS_capset, &m_header, m_saved);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  __user_cap_header_struct m_header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct m_saved[2]{};
  bool m_reduced = false;
};

}  // namespace testkit
