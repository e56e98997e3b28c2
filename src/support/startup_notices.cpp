/*
 * Both methods take the same lock; readers get a copy they can use after its release.
 */
#include "support/startup_notices.h"

namespace support {

void StartupNotices::add(StartupNotice notice) {
  std::lock_guard lock(m_mutex);
  m_notices.push_back(std::move(notice));
}

std::vector<StartupNotice> StartupNotices::list() const {
  std::lock_guard lock(m_mutex);
  return m_notices;
}

}  // namespace support
