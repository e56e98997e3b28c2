// The per-launch secrets of the bridge: the one-time boot code the launcher
// puts in the first URL, and the session secret that the boot answer hands
// to the web view as an HttpOnly cookie. Neither is ever logged.
//
// Thread-safe; the boot code can be taken exactly once.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kSessionCookie = "gk_session";

class SessionAuth {
 public:
  // Draws both secrets (256 bits each) from the system's random source.
  SessionAuth();

  const std::string& boot_code() const { return m_boot_code; }

  // True the first time the right code is presented; false for a wrong code
  // and for every later attempt, so a boot URL left in history is useless.
  bool redeem_boot_code(std::string_view code);

  // The Set-Cookie value that opens the session.
  std::string session_cookie_header() const;

  // Whether a Cookie request header carries the session cookie.
  bool has_session(std::string_view cookie_header) const;

 private:
  std::string m_boot_code;
  std::string m_secret;

  std::mutex m_mutex;  // guards m_redeemed
  bool m_redeemed = false;
};

// Compares in time independent of where the texts differ.
bool equal_secret(std::string_view a, std::string_view b);

}  // namespace bridge
