// The bridge served in-process over real sockets: authentication, message
// forms, event delivery, large frames, the shell's grant and the pages.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "bridge/bridge_client.h"
#include "bridge/bridge_server.h"
#include "bridge/recording_app_host.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "project/registry.h"
#include "shell/desktop.h"
#include "shell/opener.h"
#include "shell/shell_operations.h"
#include "shell/test_assets.h"
#include "support/runtime.h"
#include "testkit/temp_dir.h"
#include "updater/updater.h"

namespace {

using bridge_test::BridgeClient;
using bridge_test::UpgradeHeaders;
using support::Json;

// The keys are picked for the fallback rules: /about is answered by a sibling .html file, /docs by
// an index.html inside the folder, and the name with a space is reached through %20.
const std::map<std::string, std::string> kPages = {
    {"/index.html", "<html>entry</html>"},
    {"/about.html", "about page"},
    {"/docs/index.html", "docs index"},
    {"/assets/app-1234.js", "console.log(1)"},
    {"/a b.txt", "spaced"},
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add<commands::LogPath>(
        [this](commands::Invocation&, const commands::LogPath&) -> support::Result<Json> {
          // Counts the bodies running at this moment, so that the highest count seen tells whether
          // two ever overlapped. The short sleep below keeps a body open long enough for an
          // overlapping one to be counted with it.
          const int now = ++m_running;
          m_max_running = std::max(m_max_running.load(), now);
          {
            std::lock_guard lock(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          --m_running;
          return Json("/var/log/grovekeep.log");
        });
    // Answers the length of its path argument: carries large payloads in and out.
    dispatcher.add<commands::OpenExternal>(
        [](commands::Invocation&, const commands::OpenExternal& args) -> support::Result<Json> {
          // The answer is the length in bytes, not in characters, so the tests can tell how a
          // string was decoded: U+FFFD counts as 3. Two paths are special: "fail" gives an error
          // from the body, and "bytes" gives a string that is not valid UTF-8.
          const std::string path = args.path.text();
          if (path == "fail") return support::fail("the body failed");
          if (path == "bytes") return Json(std::string("caf\xe9 \xff"));
          return Json(path.size());
        });
    // Port 0 lets the system choose a free port, which reopen() then reads back from the server.
    reopen(bridge::BridgeOptions{.port = 0});
  }

  // Serves anew with these options (the shell's hooks); the next client starts a new session.
  void reopen(bridge::BridgeOptions options) {
    // The old server is gone before the new one opens, so the two never share the dispatcher,
    // runtime or opener.
    server.reset();
    auto opened =
        bridge::BridgeServer::open(std::move(options), runtime, dispatcher, assets, opener);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    server = std::move(*opened);
    server->start();
    port = server->port();
    host = "127.0.0.1:" + std::to_string(port);
    // The session belonged to the server just replaced. Without the reset, connect() would offer
    // the new server a cookie it never issued.
    cookie.reset();
  }

  std::string boot_target() const {
    const std::string url = server->boot_url();
    return url.substr(url.find("/?boot="));
  }

  // A connected client of the session (the boot code is redeemed once; the
  // page's later sockets reuse the cookie).
  std::unique_ptr<BridgeClient> connect() {
    // A boot code works once, so a second connect() in the same test must reuse the stored cookie.
    // Tests that redeem the code themselves therefore build their own clients instead of calling
    // this.
    if (!cookie) cookie = bridge_test::redeem(port, boot_target());
    EXPECT_TRUE(cookie.has_value());
    auto client = std::make_unique<BridgeClient>(
        port, UpgradeHeaders{.host = host, .origin = server->origin(), .cookie = cookie});
    EXPECT_TRUE(client->connected());
    return client;
  }

  support::Runtime runtime;
  commands::Services services;
  commands::Dispatcher dispatcher{services, runtime};
  shell_test::TestAssets pages{kPages};
  // Built from `pages`, which must stay declared above it.
  shell::AssetSet assets{pages.files()};
  // Guards m_threads and launched, which are filled from the bridge's side while the test runs on
  // its own thread.
  std::mutex m_mutex;
  std::vector<std::thread::id> m_threads;
  std::vector<std::string> launched;
  // Notes the program and its first argument instead of starting anything, so that no browser
  // opens during the tests and the launches can be compared as text.
  shell::Opener opener{[this](const shell::OpenPlan& plan) -> support::Status {
    std::lock_guard lock(m_mutex);
    launched.push_back(plan.spawn.program + " " + plan.spawn.args.at(0));
    return {};
  }};
  std::atomic<int> m_running{0};
  std::atomic<int> m_max_running{0};
  std::unique_ptr<bridge::BridgeServer> server;
  uint16_t port = 0;
  std::string host;
  std::optional<std::string> cookie;
};

// Each refused case differs from the accepted one in a single header, so a refusal can be put down
// to that header. The cookie is redeemed here once and shared by the cases, which shows that
// failed upgrades do not end the session.
TEST_F(BridgeTest, UpgradeNeedsSessionOriginAndHost) {
  const auto cookie = bridge_test::redeem(port, boot_target());
  ASSERT_TRUE(cookie.has_value());
  const std::string origin = server->origin();
  struct Case {
    std::string name;
    UpgradeHeaders headers;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"all present", {host, origin, cookie}, true},
      {"no cookie", {host, origin, std::nullopt}, false},
      {"forged cookie", {host, origin, "gk_session=" + std::string(64, 'a')}, false},
      {"no origin", {host, std::nullopt, cookie}, false},
      {"foreign origin", {host, "http://evil.example", cookie}, false},
      {"localhost origin", {host, "http://localhost:" + std::to_string(port), cookie}, false},
      {"rebound host", {"evil.example:" + std::to_string(port), origin, cookie}, false},
      {"other port", {"127.0.0.1:1", origin, cookie}, false},
  };
  for (const auto& c : cases) {
    BridgeClient client(port, c.headers);
    EXPECT_EQ(client.connected(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(client.refused_status, 403) << c.name;
    }
  }
}

// The requests are written as raw text because the client's own header setter replaces a field of
// the same name and so could not send one twice. A repeated header is answered with 400, even when
// both values are the same and right, while a single wrong value gets 403 in the other tests.
TEST_F(BridgeTest, RepeatedHostOrOriginHeadersAreRefused) {
  const auto cookie = bridge_test::redeem(port, boot_target());
  ASSERT_TRUE(cookie.has_value());
  const std::string origin = server->origin();
  // Ends after the cookie line, so each case adds its Host and Origin lines and the empty line
  // that closes the request.
  const std::string upgrade =
      "GET /bridge HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Cookie: " +
      *cookie + "\r\n";
  const std::string page = "GET / HTTP/1.1\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"one of each", upgrade + "Host: " + host + "\r\nOrigin: " + origin + "\r\n\r\n", 101},
      {"two hosts",
       upgrade + "Host: " + host + "\r\nHost: evil.example\r\nOrigin: " + origin + "\r\n\r\n", 400},
      {"the same host twice",
       upgrade + "Host: " + host + "\r\nHost: " + host + "\r\nOrigin: " + origin + "\r\n\r\n", 400},
      {"two origins",
       upgrade + "Host: " + host + "\r\nOrigin: " + origin +
           "\r\nOrigin: http://evil.example\r\n\r\n",
       400},
      {"a page with one host", page + "Host: " + host + "\r\n\r\n", 200},
      {"a page with two hosts", page + "Host: " + host + "\r\nHost: " + host + "\r\n\r\n", 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge_test::raw_status(port, c.request), c.status) << c.name;
}

TEST_F(BridgeTest, BootCodeOpensOneSessionOnly) {
  const std::string target = boot_target();
  auto first = bridge_test::http_get(port, target);
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.headers["Location"], "/");
  const std::string set_cookie = first.headers["Set-Cookie"];
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
  // The first "=" in the boot URL is the one after "boot", so this takes the bare code. The cookie
  // must not contain it: the code has been in a URL, and knowing it must not be enough to know the
  // session.
  EXPECT_EQ(set_cookie.find(server->boot_url().substr(server->boot_url().find('=') + 1)),
            std::string::npos);

  // The same target a second time: the code is spent by its first use, and the refusal sets no
  // cookie.
  auto replayed = bridge_test::http_get(port, target);
  EXPECT_EQ(replayed.status, 403);
  EXPECT_FALSE(replayed.headers.contains("Set-Cookie"));

  auto wrong = bridge_test::http_get(port, "/?boot=" + std::string(64, '0'));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_FALSE(wrong.headers.contains("Set-Cookie"));
}

TEST_F(BridgeTest, CommandsAnswerAndEventsFollowListen) {
  auto client = connect();
  EXPECT_EQ(*client->call(1, "log_path"), (Json{{"id", 1}, {"ok", "/var/log/grovekeep.log"}}));
  EXPECT_EQ(*client->call(2, "nope"), (Json{{"id", 2}, {"err", "Command nope not found"}}));
  EXPECT_EQ(*client->call(3, "open_external", {{"path", "fail"}}),
            (Json{{"id", 3}, {"err", "the body failed"}}));
  // The bytes e9 and ff are not valid UTF-8 where they stand, so each is replaced by one U+FFFD
  // and the space between them is kept.
  EXPECT_EQ(*client->call(8, "open_external", {{"path", "bytes"}}),
            (Json{{"id", 8}, {"ok", "caf\uFFFD \uFFFD"}}))
      << "stray bytes in a result must not break the connection";
  // Only the start of the message is compared, so the wording of the reason after it may change
  // without breaking this test.
  const auto rejected = *client->call(4, "open_external", {{"path", 5}});
  EXPECT_EQ(rejected["err"].get<std::string>().rfind(
                "invalid args `path` for command `open_external`", 0),
            0u)
      << rejected;

  client->send({{"id", 5}, {"listen", "workspace:git"}});
  const auto listened = *client->receive();
  ASSERT_EQ(listened["id"], 5);
  // The server picks the listener number. It comes back in the event frame and has to be sent
  // again to unlisten, so it is kept rather than assumed.
  const Json listener = listened["ok"];
  ASSERT_TRUE(listener.is_number_integer()) << listened;

  const Json payload = {{"workspaceId", "w1"}, {"branch", "main"}};
  // Emitted first on purpose: if an event without a listener were delivered, it would arrive ahead
  // of the one expected next and fail the comparison.
  server->emit("workspace:other", {{"ignored", true}});
  server->emit("workspace:git", payload);
  EXPECT_EQ(*client->receive(),
            (Json{{"event", "workspace:git"}, {"listener", listener}, {"payload", payload}}));

  client->send({{"id", 6}, {"unlisten", "workspace:git"}, {"listener", listener}});
  EXPECT_EQ(*client->receive(), (Json{{"id", 6}, {"ok", nullptr}}));
  server->emit("workspace:git", payload);
  // Nothing was queued for the removed listener: the next frame is this answer.
  EXPECT_EQ((*client->call(7, "log_path"))["id"], 7);
}

TEST_F(BridgeTest, EveryMessageWithAnIdIsAnswered) {
  auto client = connect();
  // Far deeper than the reader's limit. The errors below point at the 127th bracket: with "args"
  // the list starts after 32 characters and the column is 159, with "id" after 6 and the column is
  // 133. The root object makes it the 128th level.
  const std::string deep = std::string(25000, '[') + std::string(25000, ']');
  struct Case {
    std::string name;
    std::string frame;
    Json answer;
  };
  // The expected lengths are UTF-8 bytes. A lone surrogate becomes U+FFFD, 3 bytes, so "ab" with
  // one gives 5, and one with "x" or a newline gives 4; a whole pair is one character of 4 bytes.
  // For numbers out of range the column is that of the last digit: in the case with id 5, 45
  // characters stand before 1e400, which gives 50. For text that breaks off, it is the last
  // character read.
  const std::vector<Case> cases = {
      {"a lone leading surrogate (a string cut inside an emoji)",
       R"({"id":1,"cmd":"open_external","args":{"path":"ab\ud83d"}})",
       {{"id", 1}, {"ok", 5}}},  // "ab" and U+FFFD
      {"a lone trailing surrogate",
       R"({"id":2,"cmd":"open_external","args":{"path":"\uDC00x"}})",
       {{"id", 2}, {"ok", 4}}},
      {"a leading surrogate before another escape",
       R"({"id":3,"cmd":"open_external","args":{"path":"\ud83d\n"}})",
       {{"id", 3}, {"ok", 4}}},
      {"a whole pair stays",
       R"({"id":4,"cmd":"open_external","args":{"path":"\ud83d\ude00"}})",
       {{"id", 4}, {"ok", 4}}},
      {"a number out of range",
       R"({"id":5,"cmd":"open_external","args":{"path":1e400}})",
       {{"id", 5}, {"err", "the message cannot be read: number out of range at line 1 column 50"}}},
      {"the id after the broken part",
       R"({"cmd":"log_path","args":[1e400],"id":6})",
       {{"id", 6}, {"err", "the message cannot be read: number out of range at line 1 column 31"}}},
      {"arguments nested 25,000 levels",
       R"({"id":7,"cmd":"log_path","args":)" + deep + "}",
       {{"id", 7},
        {"err", "the message cannot be read: recursion limit exceeded at line 1 column 159"}}},
      {"a string id",
       R"({"id":"x","cmd":"log_path","args":{"a":"b")",
       {{"id", "x"},
        {"err", "the message cannot be read: EOF while parsing an object at line 1 column 42"}}},
      // JSON-RPC's null: the page cannot tie the answer to its call, but the message is not lost
      // without a word.
      {"an id out of range",
       R"({"id":1e400,"cmd":"log_path"})",
       {{"id", nullptr},
        {"err", "the message cannot be read: number out of range at line 1 column 11"}}},
      {"an id out of range after the rest",
       R"({"cmd":"log_path","id":-1e400})",
       {{"id", nullptr},
        {"err", "the message cannot be read: number out of range at line 1 column 29"}}},
      {"an id nested 25,000 levels",
       R"({"id":)" + deep + R"(,"cmd":"log_path"})",
       {{"id", nullptr},
        {"err", "the message cannot be read: recursion limit exceeded at line 1 column 133"}}},
  };
  // One connection carries every case, so each answer also shows that the broken frame before it
  // did not close the connection or leave a stray frame behind.
  for (const auto& c : cases) {
    client->send_text(c.frame);
    EXPECT_EQ(client->receive(), c.answer) << c.name;
  }
  // Without an id member in the root object nothing can be answered; the connection goes on, and
  // the next frame is the answer to the next message.
  for (const std::string& frame : {std::string("not json"), std::string(R"({"cmd":"log_path")"),
                                   std::string(R"({"cmd":"log_path","args":[1e400]})"),
                                   std::string(R"({"cmd":"log_path","args":{"id":1e400}})")}) {
    // The last of these frames does have an id, but inside args, where it does not count as the
    // message's own. Had the bridge answered any of these frames, call() would pick up that answer
    // instead of the one with id 9.
    client->send_text(frame);
    EXPECT_EQ(*client->call(9, "log_path"), (Json{{"id", 9}, {"ok", "/var/log/grovekeep.log"}}))
        << frame.substr(0, 40);
  }
}

TEST_F(BridgeTest, EveryListeningConnectionGetsTheEvent) {
  auto first = connect();
  auto second = connect();
  for (auto* client : {first.get(), second.get()}) {
    client->send({{"id", 1}, {"listen", "chat:entry"}});
    // Both answers are awaited before the event is emitted, since an event sent before a
    // connection listens would not reach it. Both clients may use id 1 because ids belong to their
    // own connection.
    ASSERT_TRUE(client->receive()->contains("ok"));
  }
  server->emit("chat:entry", {{"workspaceId", "w"}});
  for (auto* client : {first.get(), second.get()})
    EXPECT_EQ((*client->receive())["payload"], (Json{{"workspaceId", "w"}}));
}

TEST_F(BridgeTest, EightMebibyteFramesPassBothWays) {
  auto client = connect();
  // The first call sends the text in and gets only its length back; the event then carries the
  // same text out. The client takes frames of up to 64 MiB, so its own limit does not interfere.
  const std::string big(8 * 1024 * 1024, 'x');
  EXPECT_EQ(*client->call(1, "open_external", {{"path", big}}),
            (Json{{"id", 1}, {"ok", big.size()}}));
  client->send({{"id", 2}, {"listen", "chat:block"}});
  ASSERT_TRUE(client->receive()->contains("ok"));
  server->emit("chat:block", {{"textAppend", big}});
  const auto event = client->receive();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["payload"]["textAppend"].get<std::string>().size(), big.size());
}

TEST_F(BridgeTest, SyncCommandsRunOneAtATimeInArrivalOrder) {
  auto client = connect();
  constexpr int kCalls = 12;
  // All calls are sent before any answer is read, so that they can pile up at the bridge. Awaiting
  // each answer in turn would hide both overlap and reordering.
  for (int id = 1; id <= kCalls; ++id) client->send({{"id", id}, {"cmd", "log_path"}});
  for (int id = 1; id <= kCalls; ++id) EXPECT_EQ((*client->receive())["id"], id);
  EXPECT_EQ(m_max_running.load(), 1);
  std::lock_guard lock(m_mutex);
  ASSERT_EQ(m_threads.size(), size_t{kCalls});
  // One thread ran every body, and it is not the test's. Bodies of this kind may therefore rely on
  // not running beside each other.
  for (const auto& id : m_threads) EXPECT_EQ(id, m_threads.front());
  EXPECT_NE(m_threads.front(), std::this_thread::get_id());
}

// A view's read waits behind the command sent before it, so that it sees what that command
// changed: a diff read after a discard is the diff without the discarded file.
TEST_F(BridgeTest, AReadWaitsForTheCommandSentBeforeIt) {
  testkit::TempDir dir;
  auto registry = project::Registry::load(dir.path() / "registry.json", dir.path() / "worktrees",
                                          dir.path() / "quick-chats");
  ASSERT_TRUE(registry.has_value()) << registry.error();
  services.registry = registry->get();
  std::atomic<bool> read_started{false};
  std::atomic<bool> earlier_done{false};
  std::atomic<bool> read_saw_earlier_done{false};
  // The earlier command holds on until the read starts, or for long enough that a read which
  // did not wait for it would have started: a read that overtakes it always finds it unfinished.
  dispatcher.add<commands::GetDefaultModel>(
      [&](commands::Invocation&, const commands::GetDefaultModel&) -> support::Result<Json> {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // With the right order the read cannot start while this body runs, so a passing test waits
        // out the full two seconds. A read that overtakes ends the wait early, after it has
        // already noted that this command was unfinished.
        while (!read_started && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        earlier_done = true;
        return Json("earlier");
      });
  dispatcher.add<commands::WorkspaceFileDiff>(
      [&](commands::Invocation&, const commands::WorkspaceFileDiff&) -> support::Result<Json> {
        // This must come before read_started is set. That flag releases the earlier command, which
        // then marks itself done, so in the other order an overtaking read could still see it as
        // finished.
        read_saw_earlier_done = earlier_done.load();
        read_started = true;
        return Json("read");
      });
  auto client = connect();
  client->send({{"id", 1}, {"cmd", "get_default_model"}});
  client->send({{"id", 2},
                {"cmd", "workspace_file_diff"},
                {"args", {{"workspaceId", "w"}, {"file", "a.txt"}}}});
  EXPECT_EQ(*client->receive(), (Json{{"id", 1}, {"ok", "earlier"}}));
  EXPECT_EQ(*client->receive(), (Json{{"id", 2}, {"ok", "read"}}));
  EXPECT_TRUE(read_saw_earlier_done) << "the read ran before the command sent before it ended";
  // The registry is local to this test while the services belong to the fixture, so the pointer is
  // cleared before the registry goes.
  services.registry = nullptr;
}

class RecordingDesktop : public shell::Desktop {
 public:
  void show_window() override { calls.push_back("show"); }
  void start_drag() override { calls.push_back("drag"); }
  void toggle_maximize() override { calls.push_back("maximize"); }
  void open_devtools() override { calls.push_back("devtools"); }
  void pick_folder(std::string title, std::function<void(support::Result<Json>)> done) override {
    calls.push_back("pick " + title);
    done(Json("/home/someone/project"));
  }
  void clipboard_image(std::function<void(support::Result<Json>)> done) override {
    calls.push_back("clipboard");
    done(Json{{"mime", "image/png"}, {"base64", "iVBO"}});
  }
  std::vector<std::string> calls;
};

TEST_F(BridgeTest, ShellOperationsAreTheGrantAndNothingElse) {
  auto client = connect();
  struct Case {
    std::string cmd;
    Json args;
    Json answer;  // {"ok": ...} or {"err": ...}
  };
  // No desktop is set yet, as when the bridge runs without a window. Operations that need a result
  // from the window fail with their own error, showing the window does nothing and succeeds, and
  // names outside the grant are refused by name.
  const std::vector<Case> headless = {
      {"shell:pick_folder", Json::object(), {{"err", shell::kHeadlessPickerError}}},
      // The arguments are decoded before the body looks for the window, as for every command.
      {"shell:pick_folder",
       {{"title", 7}},
       {{"err", "invalid args `title` for command `shell:pick_folder`: expected a string"}}},
      {"shell:clipboard_image", Json::object(), {{"err", shell::kHeadlessClipboardError}}},
      {"shell:show_window", Json::object(), {{"ok", nullptr}}},
      {"shell:open_link", {{"url", "https://example.com/a"}}, {{"ok", nullptr}}},
      {"shell:open_link",
       {{"url", "file:///etc/passwd"}},
       {{"err", "only http, https and mailto links can be opened"}}},
      {"shell:open_link",
       Json::object(),
       {{"err", "invalid args `url` for command `shell:open_link`: expected a string"}}},
      {"shell:open_link",
       {{"url", 3}},
       {{"err", "invalid args `url` for command `shell:open_link`: expected a string"}}},
      {"shell:quit", Json::object(), {{"err", "shell operation shell:quit is not allowed"}}},
      {"shell:hide_window",
       Json::object(),
       {{"err", "shell operation shell:hide_window is not allowed"}}},
      {"shell:check_update", Json::object(), {{"ok", nullptr}}},
      {"shell:updates_blocked", Json::object(), {{"ok", std::string(shell::kNoUpdaterError)}}},
      {"shell:install_update",
       Json::object(),
       {{"err", "invalid args `version` for command `shell:install_update`: expected a string"}}},
      {"shell:install_update", {{"version", "0.3.0"}}, {{"err", shell::kNoUpdaterError}}},
      {"shell:download_update",
       Json::object(),
       {{"err", "shell operation shell:download_update is not allowed"}}},
  };
  int id = 0;
  for (const auto& c : headless) {
    Json expected = {{"id", ++id}};
    // Merges the case's "ok" or "err" member into the object holding the id, which gives the whole
    // expected frame.
    expected.update(c.answer);
    EXPECT_EQ(*client->call(id, c.cmd, c.args), expected) << c.cmd;
  }
  // A single launch in the list also proves that the file: link and the calls with a missing or
  // wrong url were refused before the opener was reached.
  EXPECT_EQ(launched, std::vector<std::string>{"xdg-open https://example.com/a"});

  RecordingDesktop desktop;
  server->set_desktop(&desktop);
  EXPECT_EQ((*client->call(20, "shell:pick_folder"))["ok"], "/home/someone/project");
  EXPECT_EQ((*client->call(20, "shell:pick_folder", {{"title", "Select a git repository"}}))["ok"],
            "/home/someone/project");
  // With a window present the bad title is still refused before the desktop is asked, which is why
  // the list of calls below holds two picks and not three.
  EXPECT_EQ(
      *client->call(20, "shell:pick_folder", {{"title", 7}}),
      (Json{{"id", 20},
            {"err", "invalid args `title` for command `shell:pick_folder`: expected a string"}}));
  for (const char* cmd : {"shell:show_window", "shell:start_drag", "shell:toggle_maximize"})
    EXPECT_EQ((*client->call(21, cmd))["ok"], nullptr) << cmd;
  EXPECT_EQ((*client->call(22, "shell:clipboard_image"))["ok"],
            (Json{{"mime", "image/png"}, {"base64", "iVBO"}}));
  // The desktop lives only as long as this test, while the server belongs to the fixture, so the
  // server has to let go of it first.
  server->set_desktop(nullptr);
  // The first pick was sent without a title, so "Choose a folder" is the default that the bridge
  // fills in.
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{"pick Choose a folder", "pick Select a git repository",
                                      "show", "drag", "maximize", "clipboard"}));
}

// Walks the command table, so an operation that is granted there but has no body behind it is
// found here. An operation may well answer with an error, for want of a window or of an argument;
// only the "not allowed" answer fails the test.
TEST_F(BridgeTest, EveryGrantedOperationIsServed) {
  auto client = connect();
  int id = 100;
  size_t operations = 0;
  for (const commands::CommandSpec& row : commands::command_table()) {
    if (!commands::is_shell_operation(row)) continue;
    // Counted before the restart is skipped, so the total below includes it. Adding a shell
    // operation to the table means raising that number.
    ++operations;
    const std::string name(row.name);
    if (name == "shell:restart") continue;  // would restart nothing here, but answers all the same
    auto answer = client->call(++id, name, {{"url", "https://example.com"}});
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_NE(answer->value("err", ""), "shell operation " + name + " is not allowed") << name;
  }
  EXPECT_EQ(operations, 10u);
  ++id;
  EXPECT_EQ(*client->call(id, "shell:restart"), (Json{{"id", id}, {"ok", nullptr}}));
}

TEST_F(BridgeTest, ThePolicyAllowsTheAvatarsOfTheAccountsSignedInAtEachAnswer) {
  bridge_test::RecordingAppHost app;
  reopen(bridge::BridgeOptions{.port = 0, .app = &app});
  // Fetches the page anew at each call and cuts out the image rule, from "img-src " up to the next
  // semicolon. The port is read at call time, so it is that of the reopened server.
  auto images = [&] {
    const std::string csp = bridge_test::http_get(port, "/").headers["Content-Security-Policy"];
    const size_t start = csp.find("img-src ");
    return csp.substr(start, csp.find(';', start) - start);
  };
  EXPECT_EQ(images(), "img-src 'self' data: blob: https://avatars.githubusercontent.com");
  // github.com adds nothing, as its avatar host is in the rule already; ghe.corp adds itself and
  // its avatars subdomain. The server is not reopened in between, so the rule must be built for
  // each answer.
  app.set_account_hosts({"github.com", "ghe.corp"});
  EXPECT_EQ(images(),
            "img-src 'self' data: blob: https://avatars.githubusercontent.com https://ghe.corp "
            "https://avatars.ghe.corp");
}

TEST_F(BridgeTest, ARestartIsAnsweredOnlyWhenItFails) {
  // The application keeps each request's reply, as the process does until its exec fails.
  bridge_test::RecordingAppHost app;
  reopen(bridge::BridgeOptions{.port = 0, .app = &app});
  auto client = connect();
  // Sent without call(), which would wait for an answer that is not meant to come.
  client->send({{"id", 1}, {"cmd", "shell:restart"}, {"args", Json::object()}});
  // Nothing comes for the restart while it is under way: the next frame answers what follows.
  EXPECT_EQ(*client->call(2, "log_path"), (Json{{"id", 2}, {"ok", "/var/log/grovekeep.log"}}));
  std::vector<bridge::RestartFailed> taken = app.take_restarts();
  ASSERT_EQ(taken.size(), 1u);
  // Calling the kept reply is what reports the failure. The answer carries id 1 although id 2 was
  // answered before it, so the page can still match it to the restart.
  taken[0]("Grovekeep could not start /opt/grovekeep (Permission denied)");
  EXPECT_EQ(
      *client->receive(),
      (Json{{"id", 1}, {"err", "Grovekeep could not start /opt/grovekeep (Permission denied)"}}));
}

TEST_F(BridgeTest, UpdateOperationsReachTheUpdater) {
  // A build without a release host: checks find nothing, and nothing unoffered installs.
  updater::Updater updater(updater::UpdaterConfig{.running_version = "0.2.0"});
  reopen(bridge::BridgeOptions{.port = 0, .updater = &updater});
  auto client = connect();
  EXPECT_EQ(*client->call(1, "shell:check_update"), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(
      *client->call(2, "shell:install_update", {{"version", "0.3.0"}}),
      (Json{{"id", 2}, {"err", "No update to version 0.3.0 was found; check for updates first"}}));
  // The updater is local to this test and the server holds a pointer to it, so the client and then
  // the server are closed before it is destroyed.
  client.reset();
  server.reset();
}

TEST_F(BridgeTest, PagesFollowTheFallbackRulesWithStrictHeaders) {
  struct Case {
    std::string target;
    std::string body;
    std::string type;
  };
  // A path is tried as a file, with .html added and as a folder with an index.html; what matches
  // nothing gets the entry page with status 200, so the page can do its own routing. A trailing
  // slash and the query are ignored. "%zz" is not a valid escape and ends at the entry page, not
  // in an error.
  const std::vector<Case> cases = {
      {"/", "<html>entry</html>", "text/html; charset=utf-8"},
      {"/settings", "<html>entry</html>", "text/html; charset=utf-8"},
      {"/settings/general/", "<html>entry</html>", "text/html; charset=utf-8"},
      {"/about", "about page", "text/html; charset=utf-8"},
      {"/about/", "about page", "text/html; charset=utf-8"},
      {"/docs", "docs index", "text/html; charset=utf-8"},
      {"/assets/app-1234.js?v=2", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/a%20b.txt", "spaced", "text/plain; charset=utf-8"},
      {"/%zz", "<html>entry</html>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto answer = bridge_test::http_get(port, c.target);
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    EXPECT_EQ(answer.headers["Content-Type"], c.type) << c.target;
    EXPECT_EQ(answer.headers["X-Content-Type-Options"], "nosniff") << c.target;
    EXPECT_EQ(answer.headers["Referrer-Policy"], "no-referrer") << c.target;
    const std::string csp = answer.headers["Content-Security-Policy"];
    for (std::string part : {"default-src 'self'", "object-src 'none'", "frame-ancestors 'none'"})
      EXPECT_NE(csp.find(part), std::string::npos) << part;
    // The socket address is spelled out with the port of this run, so the policy has to be made
    // from the port actually bound.
    EXPECT_NE(csp.find("connect-src 'self' ws://" + host), std::string::npos) << csp;
    std::string scripts = "script-src 'self'";
    for (auto hash : shell::embedded_script_hashes()) scripts += " " + std::string(hash);
    // The semicolon right after the last hash closes the rule, so nothing looser, such as
    // 'unsafe-inline', can follow the hashes unnoticed.
    EXPECT_NE(csp.find(scripts + ";"), std::string::npos) << csp;
  }
  // The passed header replaces the client's own Host, so the request carries one well-formed but
  // foreign name. Pages are refused for it just as upgrades are.
  auto rebound =
      bridge_test::http_get(port, "/", {{"Host", "evil.example:" + std::to_string(port)}});
  EXPECT_EQ(rebound.status, 403);
}

}  // namespace
