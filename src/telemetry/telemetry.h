// Anonymous usage events and page views for the analytics service.
//
// One Telemetry exists per application. Every member may be called from any thread at once:
// the on/off flag is the only mutable state and is atomic. `event`, `pageview` and `send` return
// at once; each payload is posted by a background task of its own, with a 30 s limit, never
// retried, and whatever the service answers is ignored. A failed send is logged under
// "telemetry". With no endpoint configured nothing leaves the process; the flag and its marker
// file still work.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "supervisor/usage_events.h"
#include "support/json/json.h"
#include "support/result.h"

namespace support {
class Runtime;
}  // namespace support

namespace telemetry {

inline constexpr std::string_view kOptOutMarker = "telemetry-opt-out";
inline constexpr std::chrono::seconds kSendTimeout{30};

struct Settings {
  std::string endpoint;  // scheme and host of the service, "" sends nothing; "/api/send" is added
  std::string website;   // the site identifier (a UUID text)
  std::string hostname;  // the name the service knows the application by
  std::string user_agent;
  std::string version;  // the product version reported with every event
};

// The values compiled into this build.
Settings build_settings();

// Runs a send in the background; tests run it inline.
using TaskLauncher = std::function<void(std::function<void()>)>;

class Telemetry final : public supervisor::UsageEvents {
 public:
  // Sending starts off when `data_dir`/telemetry-opt-out exists. Sends run on the runtime's
  // blocking pool (a send waits for the network for up to 30 s).
  Telemetry(const std::filesystem::path& data_dir, support::Runtime& runtime);
  Telemetry(const std::filesystem::path& data_dir, Settings settings, TaskLauncher launch);

  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // `properties` extend the event's data after "version"; only an object adds anything, and a key
  // already present keeps its place with the caller's value.
  void event(std::string_view name, std::string_view url,
             const std::optional<support::Json>& properties) override;
  void event(std::string_view name, std::string_view url) { event(name, url, std::nullopt); }
  void pageview(std::string_view url);
  // Drops the payload while sending is off.
  void send(support::Json payload);

  bool enabled() const;
  // Rewrites the marker so the next start agrees, then switches sending. When the marker cannot
  // be written or removed nothing changes, and the error is the file system's text: a switch
  // that would not survive a restart is not reported as made.
  [[nodiscard]] support::Status set_enabled(bool enabled);

  support::Json event_payload(std::string_view name, std::string_view url,
                              const std::optional<support::Json>& properties) const;
  support::Json pageview_payload(std::string_view url) const;

 private:
  struct Shared;

  std::filesystem::path m_opt_out;
  std::shared_ptr<const Shared> m_shared;  // read by in-flight sends, possibly after we are gone
  TaskLauncher m_launch;
  std::atomic<bool> m_enabled;
};

}  // namespace telemetry
