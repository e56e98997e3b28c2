// The page's usage events and the usage-data switch.
#include "commands/answer.h"
#include "commands/install.h"
#include "telemetry/telemetry.h"

namespace commands {

void install_telemetry_commands(Dispatcher& d) {
  using support::Json;
  using support::Result;
  d.add("telemetry_event", [](Invocation& in) -> Result<Json> {
    in.services().telemetry->event(in.text("name"), in.text("url"), in.optional_json("data"));
    return Json();
  });
  d.add("telemetry_pageview", [](Invocation& in) -> Result<Json> {
    in.services().telemetry->pageview(in.text("url"));
    return Json();
  });
  d.add("telemetry_get_enabled",
        [](Invocation& in) -> Result<Json> { return Json(in.services().telemetry->enabled()); });
  d.add("telemetry_set_enabled", [](Invocation& in) -> Result<Json> {
    return answer(in.services().telemetry->set_enabled(in.boolean("enabled")));
  });
}

}  // namespace commands
