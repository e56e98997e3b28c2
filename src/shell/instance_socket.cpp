#include "shell/instance_socket.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include "support/json/escape.h"
#include "support/log.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// A request is one short line; a peer that sends more, or takes longer, is not a second start.
constexpr size_t kRequestLimit = 256;
constexpr std::chrono::milliseconds kRequestTime{1000};
constexpr size_t kStartupIdLimit = 200;

constexpr std::string_view kPresent = "present";

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string system_error(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// The bytes up to the first line break or the end of the stream, at most `limit` of them; none
// when the peer sends neither within the time.
std::optional<std::string> read_line(int fd, size_t limit, Clock::time_point deadline) {
  std::string line;
  char buffer[128];
  for (;;) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return n == 0 ? std::optional(line) : std::nullopt;
    line.append(buffer, static_cast<size_t>(n));
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > limit) return line;
  }
}

void send_line(int fd, std::string_view line) {
  const std::string bytes = std::string(line) + "\n";
  // One short line into an empty socket buffer: it goes whole or the peer is gone.
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool is_startup_id(std::string_view id) {
  return !id.empty() && id.size() <= kStartupIdLimit &&
         std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The startup id a present request carries ("" for none), or none for any other request.
std::optional<std::string> present_request(std::string_view line) {
  if (line == kPresent) return std::string();
  if (!line.starts_with(kPresent) || line.size() <= kPresent.size() + 1 ||
      line[kPresent.size()] != ' ')
    return std::nullopt;
  const std::string_view id = line.substr(kPresent.size() + 1);
  if (!is_startup_id(id)) return std::nullopt;
  return std::string(id);
}

void log_refusal(std::string_view why) { logx::log("instance", why); }

}  // namespace

support::Result<std::unique_ptr<InstanceSocket>> InstanceSocket::listen(
    const std::filesystem::path& dir, Present present) {
  const auto path = dir / kInstanceSocketName;
  const auto address = socket_address(path);
  if (!address) return support::fail(fmt::format("the socket path {} is too long", path.string()));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return support::fail(system_error("open a socket for", path));
  // Whoever made this file ended without removing it: the caller holds the folder's lock.
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      // The folder itself is private to the user, so nobody else reaches the file before this.
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 4) != 0) {
    const std::string error = system_error("listen on", path);
    ::close(listener);
    return support::fail(error);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const std::string error = system_error("wait for requests on", path);
    ::close(listener);
    ::unlink(path.c_str());
    return support::fail(error);
  }
  return std::unique_ptr<InstanceSocket>(
      new InstanceSocket(path, listener, wake, std::move(present)));
}

InstanceSocket::InstanceSocket(std::filesystem::path path, int listener, int wake, Present present)
    : m_path(std::move(path)), m_listener(listener), m_wake(wake), m_present(std::move(present)) {
  m_thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "gk-instance");
    serve();
  });
}

InstanceSocket::~InstanceSocket() {
  const uint64_t one = 1;
  (void)::write(m_wake, &one, sizeof one);
  m_thread.join();
  ::close(m_listener);
  ::close(m_wake);
  ::unlink(m_path.c_str());
}

void InstanceSocket::serve() {
  for (;;) {
    pollfd ready[2] = {{.fd = m_listener, .events = POLLIN, .revents = 0},
                       {.fd = m_wake, .events = POLLIN, .revents = 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void InstanceSocket::answer(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    log_refusal(fmt::format("refused a request whose sender is unknown: {}", std::strerror(errno)));
    return send_line(connection, "refused");
  }
  if (peer.uid != ::geteuid()) {
    log_refusal(
        fmt::format("refused a request from another user: uid={} pid={}", peer.uid, peer.pid));
    return send_line(connection, "refused");
  }
  const auto line = read_line(connection, kRequestLimit, Clock::now() + kRequestTime);
  if (!line) {
    log_refusal(fmt::format("refused a request that never ended: pid={}", peer.pid));
    return send_line(connection, "refused");
  }
  const auto startup_id = present_request(*line);
  if (!startup_id) {
    std::string quoted;
    support::append_quoted(quoted, line->substr(0, kRequestLimit), support::Quoting::Debug);
    log_refusal(fmt::format("refused a request: pid={} request={}", peer.pid, quoted));
    return send_line(connection, "refused");
  }
  if (!m_present) return send_line(connection, "no window");
  auto presented = std::make_shared<std::promise<void>>();
  std::future<void> done = presented->get_future();
  m_present(*startup_id, [presented] { presented->set_value(); });
  // A window that does not come forward in the second start's own time is not answered for: that
  // start then says that Grovekeep runs.
  if (done.wait_for(kPresentLimit) == std::future_status::ready) send_line(connection, "presented");
}

PresentAnswer ask_to_present(const std::filesystem::path& dir, std::string_view startup_id,
                             std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto address = socket_address(dir / kInstanceSocketName);
  if (!address) return PresentAnswer::NoAnswer;
  int fd = -1;
  for (;;) {
    // Non-blocking, so that a full queue of a stuck instance cannot hold this start past its limit.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return PresentAnswer::NoAnswer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    const int error = errno;
    ::close(fd);
    // Not listening yet (or any more): an instance that has only just taken the lock listens soon.
    if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || Clock::now() >= deadline)
      return PresentAnswer::NoAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string request(kPresent);
  if (is_startup_id(startup_id)) request += " " + std::string(startup_id);
  send_line(fd, request);
  const auto answer = read_line(fd, kRequestLimit, deadline);
  ::close(fd);
  if (!answer) return PresentAnswer::NoAnswer;
  if (*answer == "presented") return PresentAnswer::Presented;
  if (*answer == "no window") return PresentAnswer::NoWindow;
  if (*answer == "refused") return PresentAnswer::Refused;
  return PresentAnswer::NoAnswer;
}

}  // namespace shell
