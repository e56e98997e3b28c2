/*
 * Builds JSON payloads for page views and named events and posts them from background tasks. An
 * event payload is a page-view payload with a name and a data object added, and both kinds leave
 * through send, which tests the flag and the endpoint before it hands a task to the launcher. The
 * flag starts from the marker file and later changes only once the marker agrees with the new
 * value.
 */
#include "telemetry/telemetry.h"

#include <system_error>
#include <utility>

#include "support/atomic_file.h"
#include "support/http_client.h"
#include "support/log.h"
#include "support/runtime.h"
#include "telemetry/build_config.h"

namespace telemetry {

// Held through a pointer to const, so concurrent tasks read the settings without a lock.
struct Telemetry::Shared {
  Settings settings;
};

namespace {

void post_payload(const Settings& settings, const support::Json& payload) {
  support::Json body = support::Json::object();
  body["type"] = "event";
  body["payload"] = payload;
  auto response = support::http_request({
      .method = "POST",
      .url = settings.endpoint + "/api/send",
      .headers = {{"User-Agent", settings.user_agent}, {"Content-Type", "application/json"}},
      .body = support::to_compact(body),
      .timeout = kSendTimeout,
  });
  if (!response) logx::log("telemetry", "send failed: " + response.error().text);
}

}  // namespace

Settings build_settings() {
  return Settings{
      .endpoint = std::string(build_config::kEndpoint),
      .website = std::string(build_config::kWebsite),
      .hostname = std::string(build_config::kHostname),
      .user_agent = std::string(build_config::kUserAgent),
      .version = std::string(build_config::kVersion),
  };
}

Telemetry::Telemetry(const std::filesystem::path& data_dir, support::Runtime& runtime)
    : Telemetry(data_dir, build_settings(), [&runtime](std::function<void()> task) {
        // The lambda holds the runtime by reference, so the runtime must outlive the last send
        // made through this object.
        runtime.spawn_blocking(std::move(task));
      }) {}

Telemetry::Telemetry(const std::filesystem::path& data_dir, Settings settings, TaskLauncher launch)
    : m_opt_out(data_dir / kOptOutMarker),
      m_shared(std::make_shared<const Shared>(Shared{.settings = std::move(settings)})),
      m_launch(std::move(launch)) {
  // Anything but a successful look-up of the marker (a missing file, an unreadable folder)
  // leaves sending on.
  std::error_code ec;
  const auto status = std::filesystem::status(m_opt_out, ec);
  // A missing marker gives true through either half of the test, whether or not ec is set for it.
  // Relaxed order is enough because the flag publishes no other data.
  m_enabled.store(ec || !std::filesystem::exists(status), std::memory_order_relaxed);
}

support::Json Telemetry::pageview_payload(std::string_view url) const {
  const Settings& s = m_shared->settings;
  support::Json payload = support::Json::object();
  payload["website"] = s.website;
  payload["hostname"] = s.hostname;
  payload["language"] = "en";
  payload["url"] = url;
  payload["title"] = "Grovekeep";
  return payload;
}

support::Json Telemetry::event_payload(std::string_view name, std::string_view url,
                                       const std::optional<support::Json>& properties) const {
  support::Json payload = pageview_payload(url);
  payload["name"] = name;
  support::Json data = support::Json::object();
  // Set before the caller's properties are merged: {"count": 2} gives version and count, while a
  // caller's own version key replaces this value.
  data["version"] = m_shared->settings.version;
  if (properties && properties->is_object()) {
    for (const auto& [key, value] : properties->items()) data[key] = value;
  }
  payload["data"] = std::move(data);
  return payload;
}

void Telemetry::event(std::string_view name, std::string_view url,
                      const std::optional<support::Json>& properties) {
  send(event_payload(name, url, properties));
}

void Telemetry::pageview(std::string_view url) { send(pageview_payload(url)); }

void Telemetry::send(support::Json payload) {
  // The flag is read here and not again in the task, so a payload already launched is still posted
  // after sending is switched off.
  if (!m_enabled.load(std::memory_order_relaxed)) return;
  if (m_shared->settings.endpoint.empty()) return;
  // The task owns the payload and a reference to the settings and does not capture this, so it can
  // run after the Telemetry is destroyed.
  m_launch([shared = m_shared, payload = std::move(payload)] {
    post_payload(shared->settings, payload);
  });
}

bool Telemetry::enabled() const { return m_enabled.load(std::memory_order_relaxed); }

support::Status Telemetry::set_enabled(bool enabled) {
  if (enabled) {
    std::error_code ec;
    // Removing a marker that does not exist is not an error, so switching on twice succeeds.
    std::filesystem::remove(m_opt_out, ec);
    if (ec) return support::fail("failed to remove " + m_opt_out.string() + ": " + ec.message());
  } else if (auto written = support::write_file_atomic(m_opt_out, "", 0600); !written) {
    return written;
  }
  m_enabled.store(enabled, std::memory_order_relaxed);
  return {};
}

}  // namespace telemetry
