#include "support/startup_notices.h"

namespace support {

Json to_json(const StartupNotice& notice) {
  Json j = Json::object();
  j["id"] = notice.id;
  j["title"] = notice.title;
  j["text"] = notice.text;
  return j;
}

void StartupNotices::add(StartupNotice notice) {
  std::lock_guard lock(m_mutex);
  m_notices.push_back(std::move(notice));
}

std::vector<StartupNotice> StartupNotices::list() const {
  std::lock_guard lock(m_mutex);
  return m_notices;
}

}  // namespace support
