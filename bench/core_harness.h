// The real core for the benchmarks that measure what a person feels: build/grovekeep started
// headless on a prepared app data folder, and a page's WebSocket client on its bridge.
//
// The client can take a browser's part in TCP: `Ack::Delayed` turns quick ACKs off before every
// read (as a receiver does once a connection is past its first segments), so a server that holds
// the tail of a frame back for an ACK shows the delayed-ACK wait; `Ack::Quick` ACKs every segment
// at once; `Ack::System` leaves ACKs to the system's own rules and costs no call per read, as the
// bare relay's client in the stream benchmark does. The boot line, the session cookie and the
// upgrade are the bridge tests' own (tests/bridge/bridge_client.h). Header-only; one thread per
// client.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bridge/bridge_client.h"
#include "support/json/json.h"
#include "support/process/process.h"

namespace bench {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using support::Json;

// The app data folder a core started with `root` as its XDG_DATA_HOME uses.
inline fs::path data_folder(const fs::path& root) { return root / "data" / "dev.grovekeep.app"; }

struct CoreOptions {
  fs::path root;                 // holds data/, home/ and bin/
  std::vector<std::string> env;  // extra NAME=VALUE
  fs::path exe = GROVEKEEP_EXE;  // another build's core, to compare with
};

// The real executable, headless, on `root`/data; `bin` (with what the benchmark put there) comes
// first on its PATH, the login shell is /bin/sh so PATH repair stays quick.
class Core {
 public:
  explicit Core(const CoreOptions& options) : m_root(options.root) {
    fs::create_directories(m_root / "home");
    fs::create_directories(m_root / "bin");
    std::vector<support::EnvChange> env = {
        {"XDG_DATA_HOME", (m_root / "data").string()},
        {"XDG_CONFIG_HOME", (m_root / "home" / ".config").string()},
        {"HOME", (m_root / "home").string()},
        {"GROVEKEEP_PORT", "0"},
        {"SHELL", "/bin/sh"},
        {"PATH", (m_root / "bin").string() + ":/usr/bin:/bin"},
        {"DISPLAY"},
        {"WAYLAND_DISPLAY"},
    };
    for (const std::string& pair : options.env) {
      size_t eq = pair.find('=');
      env.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
    started = Clock::now();
    auto child = support::Child::spawn(support::SpawnOptions{
        .program = options.exe.string(),
        .args = {"--headless"},
        .env = std::move(env),
        .stdout_mode = support::Stdio::Pipe,
        .stderr_mode = support::Stdio::Null,
    });
    if (!child) die("cannot start the core: " + child.error().text);
    m_child = std::move(*child);
    for (;;) {
      auto line = m_child->out().read_line();
      if (!line || !line->has_value()) die("the core gave no boot line");
      if ((*line)->rfind("http://127.0.0.1:", 0) == 0) {
        boot_line_at = Clock::now();
        boot_url = **line;
        break;
      }
    }
    auto boot = bridge_test::parse_boot_line(boot_url);
    if (!boot) die("odd boot line " + boot_url);
    port = boot->port;
    m_boot_target = boot->boot_target;
  }
  ~Core() {
    if (m_child) {
      m_child->terminate();
      (void)m_child->wait();
    }
  }

  pid_t pid() const { return m_child->pid(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Trades the boot code for the session cookie (once per core).
  std::string cookie() {
    if (!m_cookie.empty()) return m_cookie;
    auto cookie = bridge_test::redeem(port, m_boot_target);
    if (!cookie || cookie->empty()) die("no session cookie");
    m_cookie = *cookie;
    return m_cookie;
  }

  Clock::time_point started;
  Clock::time_point boot_line_at;
  std::string boot_url;
  uint16_t port = 0;

 private:
  fs::path m_root;
  std::unique_ptr<support::Child> m_child;
  std::string m_boot_target;
  std::string m_cookie;
};

// Resident memory of a process in MiB (VmRSS).
inline double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Processor time a process has used so far, user and system, in seconds.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

enum class Ack { Quick, Delayed, System };

class PageClient {
 public:
  PageClient(Core& core, Ack ack) : m_ws(m_io), m_ack(ack) {
    const auto refused = bridge_test::open_bridge(
        m_ws, core.port,
        {.host = core.host(), .origin = "http://" + core.host(), .cookie = core.cookie()},
        256 * 1024 * 1024);
    if (refused) die("the bridge refused the page with HTTP " + std::to_string(*refused));
  }

  void send(const Json& message) {
    m_ws.text(true);
    m_ws.write(net::buffer(support::to_compact(message)));
  }

  // The next frame's text.
  std::string receive_text() {
    set_ack();
    m_ws.read(m_buffer);
    set_ack();
    std::string text = beast::buffers_to_string(m_buffer.data());
    m_buffer.clear();
    return text;
  }

  // The next frame's text, or none when nothing arrives within `wait`.
  // The next frame's text, or none when nothing arrives within `wait` (the connection is not used
  // after that). Read by the stream itself: frames it has already read ahead wait in its own
  // buffer, where a poll of the socket would not see them.
  std::optional<std::string> receive_text_within(std::chrono::milliseconds wait) {
    set_ack();
    std::optional<beast::error_code> result;
    m_ws.async_read(m_buffer, [&](beast::error_code error, size_t) { result = error; });
    m_io.restart();
    m_io.run_for(wait);
    if (!result) {
      beast::get_lowest_layer(m_ws).socket().cancel();
      m_io.restart();
      m_io.run();
      return std::nullopt;
    }
    if (*result) return std::nullopt;
    set_ack();
    std::string text = beast::buffers_to_string(m_buffer.data());
    m_buffer.clear();
    return text;
  }

  // Sends a command and reads frames until its answer; events met on the way go to `on_event`.
  Json call(const std::string& cmd, Json args = Json::object(),
            const std::function<void(const std::string&)>& on_event = {}) {
    const int64_t id = ++m_next_id;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return wait_answer(id, on_event);
  }

  int64_t listen(const std::string& event) {
    const int64_t id = ++m_next_id;
    send({{"id", id}, {"listen", event}});
    return wait_answer(id, {})["ok"].get<int64_t>();
  }

  // The answer's frame as it arrived, unread: what the client's own parsing costs stays out of a
  // timing that ends here.
  std::string call_text(const std::string& cmd, Json args = Json::object()) {
    const int64_t id = ++m_next_id;
    send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return wait_answer_text(id, {});
  }

  Json wait_answer(int64_t id, const std::function<void(const std::string&)>& on_event) {
    return Json::parse(wait_answer_text(id, on_event));
  }

  std::string wait_answer_text(int64_t id,
                               const std::function<void(const std::string&)>& on_event) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string text = receive_text();
      if (text.rfind(prefix, 0) == 0) return text;
      if (on_event) on_event(text);
    }
  }

  int64_t next_id() { return ++m_next_id; }

 private:
  void set_ack() {
    if (m_ack == Ack::System) return;
    int on = m_ack == Ack::Quick ? 1 : 0;
    ::setsockopt(beast::get_lowest_layer(m_ws).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK,
                 &on, sizeof on);
  }

  net::io_context m_io;
  websocket::stream<beast::tcp_stream> m_ws;
  beast::flat_buffer m_buffer;
  Ack m_ack;
  int64_t m_next_id = 0;
};

}  // namespace bench
