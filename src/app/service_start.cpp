#include "app/application.h"

namespace app {

support::Status start_services(Application& app) {
  (void)app;
  return {};
}

}  // namespace app
