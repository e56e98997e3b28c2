// What a start found that the person must be told: a stored file that was damaged and what was
// done with it, a chat journal that was set aside. The services add to the application's one list
// while they start; the page reads it at boot (with the environment report) and shows each entry
// as a notice that stays until it is dismissed. Nothing is ever taken off the list: it describes
// this start.
//
// One per application, owned by it; callable from any thread (one lock guards the list).
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/record.h"

namespace support {

struct StartupNotice {
  std::string id;     // what it is about, e.g. "registry.json"; the page shows one notice per id
  std::string title;  // the notice's title
  std::string text;   // what happened, which file was kept where, what the view now shows
  bool operator==(const StartupNotice&) const = default;
};

constexpr auto json_fields(std::type_identity<StartupNotice>) {
  return record<StartupNotice>("struct StartupNotice")
      .member("id", &StartupNotice::id)
      .member("title", &StartupNotice::title)
      .member("text", &StartupNotice::text);
}

class StartupNotices {
 public:
  void add(StartupNotice notice);
  // In the order they were added.
  std::vector<StartupNotice> list() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<StartupNotice> m_notices;  // guarded by m_mutex
};

}  // namespace support
