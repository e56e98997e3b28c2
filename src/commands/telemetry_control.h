// `TelemetryControl`: the anonymous usage events as the commands drive them: an event or a page
// view reported, and the person's switch read and set. The application adapts the telemetry
// service to it (app/service_controls.h); the meaning of each function is the service's
// (telemetry/telemetry.h). Every function may be called from any thread and returns at once.
#pragma once

#include <optional>
#include <string_view>

#include "support/json/json.h"
#include "support/result.h"

namespace commands {

class TelemetryControl {
 public:
  virtual ~TelemetryControl() = default;

  // An event `name` on the page `url`, with `properties` (an object) added to its data.
  virtual void event(std::string_view name, std::string_view url,
                     const std::optional<support::Json>& properties) = 0;
  void event(std::string_view name, std::string_view url) { event(name, url, std::nullopt); }
  virtual void pageview(std::string_view url) = 0;
  virtual bool enabled() const = 0;
  // Stores the switch for the next start and applies it; fails with the file system's text.
  [[nodiscard]] virtual support::Status set_enabled(bool enabled) = 0;
};

}  // namespace commands
