// The sending side of a page connection over a real loopback socket, read by a WebSocket client:
// frames sent from many threads at once, a reader too slow for the socket, the stream's own
// control frames in between, and the end of the connection.
#include "bridge/ws_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "bridge/ws_writer_stream.h"
#include "testkit/eventually.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// "<sender>:<n>:" then filler up to `size` bytes.
std::string frame_text(int sender, int n, size_t size) {
  std::string text = std::to_string(sender) + ":" + std::to_string(n) + ":";
  for (size_t i = text.size(); i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// The server's end of one connection, as the bridge runs it: the WebSocket stream reads (and
// answers the client's control frames), the writer sends.
struct ServerEnd {
  net::io_context io{1};
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  std::unique_ptr<websocket::stream<bridge::WsWriterStream>> ws;
  std::shared_ptr<bridge::WsWriter> writer;
  beast::flat_buffer buffer;
  std::atomic<bool> read_ended{false};
  std::promise<std::shared_ptr<bridge::WsWriter>> accepted;
  std::thread thread;

  ServerEnd() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket s) {
      ASSERT_FALSE(error) << error.message();
      ws = std::make_unique<websocket::stream<bridge::WsWriterStream>>(std::move(s));
      writer = bridge::WsWriter::attach(ws->get_executor(),
                                        beast::get_lowest_layer(*ws).socket().native_handle());
      ws->next_layer().use(writer);
      ws->async_accept([this](beast::error_code error) {
        ASSERT_FALSE(error) << error.message();
        accepted.set_value(writer);
        read();
      });
    });
    thread = std::thread([this] { io.run(); });
  }

  ~ServerEnd() {
    if (writer) writer->close();
    net::post(io, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
    });
    thread.join();
  }

  void read() {
    ws->async_read(buffer, [this](beast::error_code error, size_t) {
      if (error) {
        read_ended = true;
        writer->close();
        return;
      }
      buffer.consume(buffer.size());
      read();
    });
  }

  uint16_t port() const { return acceptor.local_endpoint().port(); }
};

struct Client {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};

  explicit Client(uint16_t port) {
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    // A frame cut short (or bytes of another inside it) leaves the reader waiting for bytes
    // that never come: a read fails after a while instead.
    const timeval limit{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws.handshake("127.0.0.1", "/");
  }

  std::string read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_text());
    return beast::buffers_to_string(buffer.data());
  }
};

// The server's writer, once the handshake is done.
std::shared_ptr<bridge::WsWriter> writer_of(ServerEnd& server) {
  auto accepted = server.accepted.get_future();
  if (accepted.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the server never accepted";
    return nullptr;
  }
  return accepted.get();
}

// Reads `count` frames and checks that each is whole and each sender's come in its order.
void expect_in_order(Client& client, int count, const std::vector<size_t>& sizes) {
  std::map<int, int> next;
  for (int i = 0; i < count; ++i) {
    const std::string text = client.read();
    const size_t first = text.find(':');
    const size_t second = text.find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << "frame " << i << " is not whole";
    const int sender = std::stoi(text.substr(0, first));
    const int n = std::stoi(text.substr(first + 1, second - first - 1));
    ASSERT_EQ(n, next[sender]) << "sender " << sender << " out of order";
    ++next[sender];
    ASSERT_EQ(text, frame_text(sender, n, sizes[static_cast<size_t>(n) % sizes.size()]));
  }
}

// Every length form of a frame header, and sizes on both sides of each boundary.
const std::vector<size_t> kSizes = {0, 1, 125, 126, 127, 65535, 65536, 65537, 300000};

TEST(WsWriter, FramesFromManyThreadsArriveWholeAndInOrder) {
  ServerEnd server;
  Client client(server.port());
  auto writer = writer_of(server);
  ASSERT_TRUE(writer);
  constexpr int kSenders = 8;
  constexpr int kEach = 90;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kEach; ++n)
        ASSERT_TRUE(writer->send_text(frame_text(s, n, kSizes[n % kSizes.size()])));
    });
  }
  expect_in_order(client, kSenders * kEach, kSizes);
  for (auto& t : senders) t.join();
}

TEST(WsWriter, AReaderTooSlowForTheSocketGetsEverythingInOrder) {
  ServerEnd server;
  Client client(server.port());
  auto writer = writer_of(server);
  ASSERT_TRUE(writer);
  // Far more than the socket buffers hold; nobody reads yet, so most of it must wait here.
  const std::vector<size_t> sizes = {1 << 20, 10, 70000};
  constexpr int kFrames = 60;
  for (int n = 0; n < kFrames; ++n)
    ASSERT_TRUE(writer->send_text(frame_text(0, n, sizes[n % sizes.size()])));
  EXPECT_GT(writer->backlog(), 0u);
  expect_in_order(client, kFrames, sizes);
  // The last write's completion is handled a moment after its bytes were read, later on a busy
  // machine.
  EXPECT_TRUE(testkit::eventually([&] { return writer->backlog() == 0; })) << writer->backlog();
  // And once the backlog is gone, sending goes on.
  ASSERT_TRUE(writer->send_text("after the backlog"));
  EXPECT_EQ(client.read(), "after the backlog");
}

TEST(WsWriter, PongsAreWholeFramesAmongTheSentOnes) {
  ServerEnd server;
  Client client(server.port());
  auto writer = writer_of(server);
  ASSERT_TRUE(writer);
  std::atomic<int> pongs{0};
  client.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong && payload == "are you there") ++pongs;
  });
  constexpr int kFrames = 400;
  std::thread sender([&] {
    for (int n = 0; n < kFrames; ++n)
      ASSERT_TRUE(writer->send_text(frame_text(1, n, kSizes[n % kSizes.size()])));
  });
  // Each read both takes a frame and handles the pongs in front of it.
  for (int n = 0; n < kFrames; ++n) {
    if (n % 10 == 0) client.ws.ping("are you there");
    const std::string text = client.read();
    ASSERT_EQ(text, frame_text(1, n, kSizes[n % kSizes.size()]));
  }
  sender.join();
  // The last pongs may still be on their way behind the last frame.
  for (int i = 0; i < 1000 && pongs < kFrames / 10; ++i) {
    ASSERT_TRUE(writer->send_text("tick"));
    ASSERT_EQ(client.read(), "tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pongs.load(), kFrames / 10);
}

// Bytes the client's socket holds, unread.
int unread_bytes(Client& client) {
  int n = 0;
  ::ioctl(client.ws.next_layer().native_handle(), FIONREAD, &n);
  return n;
}

TEST(WsWriter, CorkedFramesWaitAndLeaveInOrderAtTheLastUncork) {
  ServerEnd server;
  Client client(server.port());
  auto writer = writer_of(server);
  ASSERT_TRUE(writer);
  writer->cork();
  writer->cork();
  // Among them frames larger than the socket takes at once, so the last uncork leaves some to
  // the I/O thread.
  const std::vector<size_t> sizes = {3, 200, 1 << 20, 70000};
  constexpr int kFrames = 40;
  for (int n = 0; n < kFrames; ++n)
    ASSERT_TRUE(writer->send_text(frame_text(0, n, sizes[n % sizes.size()])));
  std::thread([&] { ASSERT_TRUE(writer->send_text(frame_text(1, 0, 5))); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(unread_bytes(client), 0);
  writer->uncork();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(unread_bytes(client), 0) << "the first of two uncorks sent";
  writer->uncork();
  expect_in_order(client, kFrames, sizes);
  EXPECT_EQ(client.read(), frame_text(1, 0, 5));
  ASSERT_TRUE(writer->send_text("uncorked"));
  EXPECT_EQ(client.read(), "uncorked");
}

TEST(WsWriter, TheEndOfTheConnectionEndsTheSendsAndClosesTheDuplicate) {
  {
    ServerEnd server;
    const int before = open_descriptors();
    auto client = std::make_unique<Client>(server.port());
    auto writer = writer_of(server);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send_text("hello"));
    EXPECT_EQ(client->read(), "hello");
    client->ws.close(websocket::close_code::normal);
    client.reset();
    for (int i = 0; i < 2000 && !server.read_ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.read_ended);
    EXPECT_FALSE(writer->send_text("after the end"));
    EXPECT_TRUE(writer->closed());
    // Both the stream's descriptor and the writer's are closed while the connection's objects
    // still live: nothing holds the connection open.
    for (int i = 0; i < 2000 && open_descriptors() != before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
