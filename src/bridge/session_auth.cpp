/*
 * Two separate random hex strings are drawn when a SessionAuth is built: a code that can be
 * exchanged once, and a secret that later requests carry as a cookie. Redeeming only flips
 * m_redeemed under the mutex; the cookie text comes from a separate call. Both strings stay
 * unchanged afterwards, so has_session() reads m_secret without the lock.
 */
#include "bridge/session_auth.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bridge {
namespace {

std::string random_hex() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  // getrandom may hand over fewer bytes than asked, so each pass continues at `filled`.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without randomness there is no safe session; refusing to start is the only answer.
      std::fprintf(stderr, "no random source for the session secret\n");
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
  std::string out;
  // Zero-padded to two digits (10 gives "0a"), so 32 bytes become 64 characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool equal_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

SessionAuth::SessionAuth() : m_boot_code(random_hex()), m_secret(random_hex()) {}

bool SessionAuth::redeem_boot_code(std::string_view code) {
  std::lock_guard lock(m_mutex);
  if (m_redeemed || !equal_secret(code, m_boot_code)) return false;
  m_redeemed = true;
  return true;
}

std::string SessionAuth::session_cookie_header() const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kSessionCookie, m_secret);
}

bool SessionAuth::has_session(std::string_view header) const {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    // No semicolon means this is the last pair, and the emptied header ends the loop.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // A wrong value under the right name does not stop the search: a later duplicate may still
    // match.
    if (trim(pair.substr(0, eq)) == kSessionCookie &&
        equal_secret(trim(pair.substr(eq + 1)), m_secret))
      return true;
  }
  return false;
}

}  // namespace bridge
