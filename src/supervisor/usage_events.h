// `UsageEvents`: the anonymous usage events as the supervisor reports them. Declared here, beside
// its user; `Telemetry` implements it, a test fakes it. May be called from any thread; returns at
// once.
#pragma once

#include <optional>
#include <string_view>

#include "support/json/json.h"

namespace supervisor {

class UsageEvents {
 public:
  virtual ~UsageEvents() = default;

  // An event `name` on the page `url`, with `properties` (an object) added to its data.
  virtual void event(std::string_view name, std::string_view url,
                     const std::optional<support::Json>& properties) = 0;
};

}  // namespace supervisor
