/*
 * Runs the HTTP client against a small server on the loopback interface, so that both the bytes
 * sent and the response returned can be checked. A test gives the server a handler, makes a
 * request to its url(), then inspects the result and, where needed, the request kept by last().
 * The server handles one connection at a time on its own thread, and the stored request is guarded
 * by a mutex because the test thread reads it. Timeouts, truncated bodies and redirects are
 * produced by the raw text the handler returns.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace support {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::string head;  // request line and headers
  std::string body;
};

// A one-thread HTTP/1.1 server on 127.0.0.1 answering each request with the raw bytes the
// handler returns (an empty answer means: keep the peer waiting until shutdown).
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const Received&)>;

  // The socket is bound with port 0, so the system picks a free port, which getsockname() then
  // reads back. Listening starts before the thread does, so a client may connect as soon as the
  // constructor returns; the connection waits in the backlog until it is accepted.
  explicit LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(m_listen, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // The flag must be set before the join, since the thread leaves its waits only when it sees it.
  // The listening socket is closed last, when nothing polls it any more.
  ~LoopbackServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }
  Received last() {
    std::lock_guard lock(m_mutex);
    return m_last;
  }

 private:
  // Polls in slices of 20 ms so that a stop request is noticed soon even when no data comes. A
  // poll error is treated like an elapsed slice and tried again. False therefore means that the
  // server is stopping.
  bool wait_readable(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    while (!m_stop) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // A connection is answered and closed before the next is accepted, so a handler is never run by
  // two requests at once. Parallel clients queue in the backlog meanwhile.
  void serve() {
    while (wait_readable(m_listen)) {
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    std::string data;
    char buf[65536];
    size_t head_end = std::string::npos;
    size_t content_length = 0;
    // Reading goes on until the blank line has been found and the announced body is complete. The
    // 4 is the length of the "\r\n\r\n" separator, and with no Content-Length the body counts as
    // empty.
    while (head_end == std::string::npos || data.size() < head_end + 4 + content_length) {
      if (!wait_readable(fd)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos &&
          (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        auto at = data.find("Content-Length: ");
        // A match beyond the end of the headers belongs to the body and is ignored. The 16 below
        // skips the name, the colon and the space of "Content-Length: ".
        if (at != std::string::npos && at < head_end)
          content_length = std::stoul(data.substr(at + 16));
      }
    }
    Received got{.head = data.substr(0, head_end),
                 .body = data.substr(head_end + 4, content_length)};
    {
      // The request is stored before the answer is sent, so a test that has its response will find
      // that same request in last().
      std::lock_guard lock(m_mutex);
      m_last = got;
    }
    std::string answer = m_handler(got);
    if (answer.empty()) {
      // When the client closes its end the socket becomes readable too, so a client that times out
      // frees the server for the next connection.
      wait_readable(fd);  // until the client gives up or the server stops
      return;
    }
    // send() may take only part of the data, so the rest is offered again until nothing is left.
    // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE that
    // would end the test program.
    for (std::string_view rest = answer; !rest.empty();) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

  Handler m_handler;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  Received m_last;
};

// Builds a complete response whose Content-Length is taken from the body. Extra headers are
// inserted as they are, so each must bring its own "\r\n".
std::string reply(int status, std::string_view reason, std::string_view body,
                  std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
}

TEST(HttpClient, GetReturnsStatusBodyAndHeaders) {
  LoopbackServer server([](const Received&) {
    return reply(200, "OK", "hello", "Content-Type: text/plain\r\nX-Trace:  abc \r\n");
  });
  Result<HttpResponse> response = http_request({
      .method = "GET",
      .url = server.url("/status?x=1"),
      .headers = {{"Accept", "application/json"}, {"Authorization", "Bearer t0k"}},
  });
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  // Names are looked up without regard to case, and the value of X-Trace comes back without the
  // spaces the server put around it.
  EXPECT_EQ(response->header("content-type"), "text/plain");
  EXPECT_EQ(response->header("X-TRACE"), "abc");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);

  const Received got = server.last();
  EXPECT_TRUE(got.head.starts_with("GET /status?x=1 HTTP/1.1\r\n")) << got.head;
  EXPECT_NE(got.head.find("\r\nAccept: application/json"), std::string::npos) << got.head;
  EXPECT_NE(got.head.find("\r\nAuthorization: Bearer t0k"), std::string::npos) << got.head;
}

TEST(HttpClient, SendsBodiesWithEachMethod) {
  LoopbackServer server([](const Received& r) { return reply(201, "Created", "echo:" + r.body); });
  const std::string big(2 << 20, 'b');  // large enough that curl would ask for 100-continue
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST", R"({"query":"{ viewer { login } }"})"},
      {"POST", ""},
      {"PUT", "put-body"},
      {"PATCH", big},
      {"DELETE", ""},
  };
  // Empty bodies are included on purpose: a POST or DELETE without content must still complete and
  // echo nothing. The PATCH body is 2 MiB, so it also takes many reads on the server side.
  for (const auto& [method, body] : cases) {
    Result<HttpResponse> response = http_request({
        .method = method,
        .url = server.url("/graphql"),
        .headers = {{"Content-Type", "application/json"}},
        .body = body,
        .timeout = 10s,
    });
    ASSERT_TRUE(response.has_value()) << method << ": " << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "echo:" + body) << method;
    const Received got = server.last();
    EXPECT_TRUE(got.head.starts_with(method + " /graphql HTTP/1.1\r\n")) << got.head;
    EXPECT_EQ(got.body, body) << method;
    // This server never sends an interim 100 response, so a client that asked for one would have
    // to wait in vain before sending its body.
    EXPECT_EQ(got.head.find("Expect:"), std::string::npos) << got.head;
  }
}

TEST(HttpClient, ErrorStatusIsAResponse) {
  LoopbackServer server(
      [](const Received&) { return reply(404, "Not Found", R"({"message":"Not Found"})"); });
  Result<HttpResponse> response = http_request({.url = server.url("/repos/x/y")});
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, R"({"message":"Not Found"})");
}

TEST(HttpClient, TimeoutIsAnErrorCarryingCurlsText) {
  LoopbackServer server([](const Received&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> response = http_request({.url = server.url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().text.starts_with("Operation timed out after")) << response.error();
  // The limit is far above the 200 ms asked for, so a slow machine passes while a timeout that
  // comes much too late is caught.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClient, UnreachableAndUnsupportedUrlsAreErrors) {
  // Binding and closing a socket yields a port number that was free a moment ago, so the
  // connection attempt below should be refused at once.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  ::close(probe);  // bound but never listening: nothing accepts on that port now

  Result<HttpResponse> refused = http_request({.url = "http://127.0.0.1:" + port + "/"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("Couldn't connect to server"), std::string::npos)
      << refused.error();

  Result<HttpResponse> file = http_request({.url = "file:///etc/passwd"});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text, "Protocol \"file\" not supported or disabled in libcurl");
}

// What a caller may ask beyond the request itself (the updater's caps and redirects), and the
// kind each failure carries, on which the updater and the GitHub client build their sentences.
TEST(HttpClient, OptionsAndTheKindOfEachFailure) {
  // The patterns end with the space that follows the path in a request line, so each matches one
  // exact path. The /unannounced answer has no Content-Length and ends when the connection closes,
  // so its size is known only as it arrives. The /short answer announces 100 bytes and sends 10.
  LoopbackServer server([](const Received& r) -> std::string {
    const std::string line = r.head.substr(0, r.head.find("\r\n"));
    if (line.starts_with("GET /big ")) return reply(200, "OK", std::string(4096, 'x'));
    if (line.starts_with("GET /unannounced "))
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4096, 'x');
    if (line.starts_with("GET /short "))
      return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789";
    if (line.starts_with("GET /hop-2 ")) return reply(302, "Found", "", "Location: /end\r\n");
    if (line.starts_with("GET /hop-1 ")) return reply(302, "Found", "", "Location: /hop-2\r\n");
    if (line.starts_with("GET /end ")) return reply(200, "OK", "arrived");
    if (line.starts_with("GET /headers ")) {
      std::string head = "HTTP/1.1 200 OK\r\n";
      while (head.size() < 2 * 1024 * 1024) head += "X-Pad: " + std::string(1000, 'p') + "\r\n";
      return head + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    }
    return std::string();  // /slow: never answered
  });
  using Kind = HttpFailure::Kind;
  struct Case {
    std::string name;
    HttpRequest request;
    std::variant<std::string, HttpFailure> outcome;  // the body, or the failure
  };
  // The caps sit close to the sizes: 4096 bytes exceed 1024, while "arrived" is exactly 7 bytes
  // and passes a cap of 7. From /hop-1 to /end takes two redirects, so a limit of 2 arrives and a
  // limit of 1 fails at the second.
  const std::vector<Case> cases = {
      {"time-out",
       {.url = server.url("/slow"), .timeout = 200ms},
       HttpFailure{.kind = Kind::TimedOut}},
      {"an announced body past the cap",
       {.url = server.url("/big"), .max_body = 1024},
       HttpFailure{.kind = Kind::TooLarge}},
      {"an unannounced body past the cap",
       {.url = server.url("/unannounced"), .max_body = 1024},
       HttpFailure{.kind = Kind::TooLarge}},
      {"a body within the cap", {.url = server.url("/end"), .max_body = 7}, "arrived"},
      // Header lines without end are refused by curl itself.
      {"headers past curl's limit",
       {.url = server.url("/headers")},
       HttpFailure{.kind = Kind::Failed}},
      {"cut short",
       {.url = server.url("/short")},
       HttpFailure{.kind = Kind::CutShort, .received = 10, .announced = 100}},
      {"redirects followed", {.url = server.url("/hop-1"), .max_redirects = 2}, "arrived"},
      {"too many redirects",
       {.url = server.url("/hop-1"), .max_redirects = 1},
       HttpFailure{.kind = Kind::Failed, .text = "Maximum (1) redirects followed"}},
      {"a redirect not followed", {.url = server.url("/hop-1")}, ""},
      {"http where only https is spoken",
       {.url = server.url("/end"), .schemes = HttpSchemes::HttpsOnly},
       HttpFailure{.kind = Kind::Failed,
                   .text = "Protocol \"http\" not supported or disabled in libcurl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // http_exchange() is used here because its error carries the kind and the byte counts that the
    // cases compare.
    auto got = http_exchange(c.request);
    if (const auto* body = std::get_if<std::string>(&c.outcome)) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(got->body, *body);
      continue;
    }
    const HttpFailure& want = std::get<HttpFailure>(c.outcome);
    ASSERT_FALSE(got.has_value()) << got->status;
    EXPECT_EQ(got.error().kind, want.kind) << got.error().text;
    // A case without a text checks the kind alone, and the byte counts are compared only for a
    // body that was cut short.
    if (!want.text.empty()) {
      EXPECT_EQ(got.error().text, want.text);
    }
    if (want.kind == Kind::CutShort) {
      EXPECT_EQ(got.error().received, want.received);
      EXPECT_EQ(got.error().announced, want.announced);
    }
  }
}

TEST(HttpClient, ConcurrentRequestsFromManyThreads) {
  LoopbackServer server([](const Received& r) { return reply(200, "OK", r.body); });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        // Bodies differ between requests, for example 203 for thread 2 and round 3, so a response
        // delivered to the wrong thread would not be counted. Six threads with five requests each
        // give 30.
        const std::string body = std::to_string(i * 100 + j);
        auto r =
            http_request({.method = "POST", .url = server.url("/"), .body = body, .timeout = 10s});
        if (r && r->status == 200 && r->body == body) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
}

}  // namespace
}  // namespace support
