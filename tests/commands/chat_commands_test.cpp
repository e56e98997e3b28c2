// The chat commands through the dispatcher, with the real chat manager on a
// real chat.db and the scripted ACP agent as every workspace's engine.
#include <gtest/gtest.h>

#include <thread>

#include "app/service_controls.h"
#include "chat/manager.h"
#include "command_fixture.h"
#include "testkit/agent_host.h"
#include "testkit/eventually.h"

namespace commands::testing {
namespace {

// The initializer runs before main, and so before the tests start, which is when googletest needs
// its environments registered. Googletest owns the object, so nothing here may delete it.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

using testkit::eventually;

// Each test gets its own registry, database and repository. Members are built top to bottom and
// destroyed in reverse, so those the manager is opened with must stay declared above it.
struct ChatCommands : ::testing::Test {
  void SetUp() override {
    fs::create_directories(h.dir.path() / "data");
    auto opened = chat::manager::ChatManager::open(h.dir.path() / "data" / "chat.db", events,
                                                   runtime, *h.registry, agent);
    ASSERT_TRUE(opened) << opened.error();
    manager = std::move(*opened);
    control.emplace(*manager);
    // Replaces the recording chat that Harness put in, whose commands only fail. The commands are
    // already installed by now, but they look the service up when called, so the swap takes
    // effect.
    h.services.chat = &*control;
    // The workspace that comes with a project has the project's id plus "-base" as its id.
    ws = h.ok("add_project", {{"path", repo.string()}})["id"].get<std::string>() + "-base";
  }

  // Counts the turn events recorded so far. Tests compare it with an earlier count to learn that a
  // turn is over, since chat_send answers before that.
  size_t turns_ended() { return events.payloads("chat:turn").size(); }

  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  support::RecordingEmitter events;
  support::Runtime runtime;  // outlives the manager, whose timers it runs
  testkit::AgentHost agent{engine::acp::AgentLaunch{.program = SCRIPTED_AGENT}};
  std::unique_ptr<chat::manager::ChatManager> manager;
  std::optional<app::ChatManagerControl> control;
  std::string ws;
};

TEST_F(ChatCommands, UnknownWorkspacesAndArgumentErrors) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // Commands that would have to work in the workspace's folder reject an unknown id. Those that
  // act on a running chat have nothing to act on and answer null, and chat_history gives an empty
  // page instead of an error.
  const std::vector<Case> cases = {
      {"chat_open", {{"workspaceId", "nope"}}, "err unknown workspace"},
      {"chat_send",
       {{"workspaceId", "nope"}, {"display", "d"}, {"sent", "s"}},
       "err unknown workspace"},
      {"chat_new_session", {{"workspaceId", "nope"}}, "err unknown workspace"},
      {"chat_generate_title", {{"workspaceId", "nope"}, {"text", "t"}}, "err unknown workspace"},
      {"chat_abort", {{"workspaceId", "nope"}}, "ok null"},
      {"chat_answer_permission",
       {{"workspaceId", "nope"}, {"requestId", "r"}, {"optionId", nullptr}},
       "ok null"},
      {"chat_set_config", {{"workspaceId", "nope"}, {"id", "model"}, {"value", "x"}}, "ok null"},
      {"chat_history",
       {{"workspaceId", "nope"}, {"beforeSeq", 10}},
       R"(ok {"conversationId":"","entries":[],"headSeq":0,"hasMore":false,"config":[],"commands":[],"pendingPermissions":[],"running":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.name;

  // A string and a fraction are both refused, so numbers are not converted. Only the start of the
  // message is compared (rfind at position 0 is a prefix test), which leaves the wording of the
  // reason free.
  for (const Json& before : {Json("5"), Json(1.5)}) {
    const std::string got =
        show(h.call("chat_history", {{"workspaceId", ws}, {"beforeSeq", before}}));
    EXPECT_EQ(got.rfind("err invalid args `beforeSeq` for command `chat_history`: ", 0), 0u) << got;
  }
  // The workspace exists here, so the error can only come from the attachment, which has a mime
  // but no url.
  const std::string bad =
      show(h.call("chat_send", {{"workspaceId", ws},
                                {"display", "d"},
                                {"sent", "s"},
                                {"attachments", Json::array({{{"mime", "image/png"}}})}}));
  EXPECT_EQ(
      bad.rfind("err invalid args `attachments` for command `chat_send`: missing field `url`", 0),
      0u)
      << bad;
  // This covers the calls above that answered "ok null" as well as the ones that failed.
  EXPECT_TRUE(events.events().empty()) << "nothing stored or emitted";
}

TEST_F(ChatCommands, OpenSendAndPageBack) {
  // Opening a chat for the first time already gives it a conversation id, though it has no entries
  // and its head is 0.
  const Json empty = h.ok("chat_open", {{"workspaceId", ws}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : empty.items()) keys.push_back(k);
  // The comparison includes the order of the keys, not just their presence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"conversationId", "entries", "headSeq", "hasMore", "config",
                                      "commands", "pendingPermissions", "running"}));
  EXPECT_FALSE(empty["conversationId"].get<std::string>().empty());
  EXPECT_EQ(empty["entries"], Json::array());
  EXPECT_EQ(empty["headSeq"], 0);
  EXPECT_EQ(empty["hasMore"], false);

  struct Send {
    Json origin;
    std::string want_origin;
  };
  // Origins match by exact case: "Slash" is not recognised and is stored as "user", the same as
  // leaving the origin out.
  const std::vector<Send> sends = {{"Slash", "user"}, {"slash", "slash"}, {nullptr, "user"}};
  for (const Send& s : sends) {
    // Taken before the send, so the wait below cannot be satisfied by an earlier turn. Waiting
    // each time also keeps the three turns from overlapping, which the sequence numbers below
    // depend on.
    const size_t before = turns_ended();
    Json args = {
        {"workspaceId", ws}, {"display", "shown"}, {"sent", "hello"}, {"attachments", nullptr}};
    // A null origin in the table means the key is left out. The null attachments, by contrast, are
    // really sent, and must be stored as an empty list.
    if (!s.origin.is_null()) args["origin"] = s.origin;
    ASSERT_EQ(show(h.call("chat_send", args)), "ok null");
    ASSERT_TRUE(eventually([&] { return turns_ended() > before; })) << "turn never ended";
  }
  const Json page = h.ok("chat_open", {{"workspaceId", ws}});
  EXPECT_EQ(page["conversationId"], empty["conversationId"]);
  std::vector<std::string> origins;
  for (const Json& e : page["entries"])
    if (e["type"] == "user") {
      origins.push_back(e["origin"]);
      EXPECT_EQ(e["attachments"], Json::array());
      EXPECT_EQ(e["display"], "shown");
    }
  EXPECT_EQ(origins, (std::vector<std::string>{"user", "slash", "user"}));
  // Each of the three turns adds two entries, the user's message and one more, so the head is 3 ×
  // 2 = 6.
  EXPECT_EQ(page["headSeq"], 6);
  EXPECT_EQ(page["hasMore"], false);

  // The bound is exclusive: before 3 come entries 1 and 2, and before 1 there is nothing.
  const Json older = h.ok("chat_history", {{"workspaceId", ws}, {"beforeSeq", 3}});
  ASSERT_EQ(older["entries"].size(), 2u);
  EXPECT_EQ(older["entries"][0]["seq"], 1);
  EXPECT_EQ(h.ok("chat_history", {{"workspaceId", ws}, {"beforeSeq", 1}})["entries"],
            Json::array());
}

// A workspace folder deleted behind the core's back: the send says so before the agent is asked,
// whether one already runs there (the worktree) or none was started yet (the quick chat), and
// the chat's history stays readable.
TEST_F(ChatCommands, SendToADeletedFolderSaysSoAndKeepsTheHistory) {
  const std::string project_id = h.ok("list_projects")[0]["id"];
  const Json worktree = h.ok("create_workspace", {{"projectId", project_id}});
  const Json quick = h.ok("create_quick_chat");
  const std::string ws_id = worktree["id"];
  const auto send = [&](const std::string& id) {
    return show(h.call("chat_send", {{"workspaceId", id}, {"display", "d"}, {"sent", "hello"}}));
  };
  ASSERT_EQ(send(ws_id), "ok null");
  // The turn has to be over before the history and the event counts are taken, or its late entries
  // would look like something the refused sends had stored.
  ASSERT_TRUE(eventually([&] { return turns_ended() == 1; })) << "turn never ended";
  const Json history = h.ok("chat_open", {{"workspaceId", ws_id}});
  const size_t entries = events.payloads("chat:entry").size();

  const size_t resets = events.payloads("chat:reset").size();
  // This ws hides the fixture's member of the same name inside the loop; after it, ws is the base
  // workspace again.
  for (const Json& ws : {worktree, quick}) {
    const std::string folder = ws["path"];
    fs::remove_all(folder);
    EXPECT_EQ(send(ws["id"]), "err workspace folder no longer exists: " + folder) << folder;
    // A new session would start an agent there.
    EXPECT_EQ(show(h.call("chat_new_session", {{"workspaceId", ws["id"]}})),
              "err workspace folder no longer exists: " + folder)
        << folder;
  }
  EXPECT_EQ(events.payloads("chat:entry").size(), entries) << "nothing stored or sent";
  EXPECT_EQ(events.payloads("chat:reset").size(), resets) << "no session begun";
  EXPECT_EQ(h.ok("chat_open", {{"workspaceId", ws_id}})["entries"], history["entries"]);
  // The base, the worktree and the quick chat are all still listed, so losing its folder does not
  // remove a workspace.
  EXPECT_EQ(h.ok("list_workspaces").size(), 3u);
  // A folder that is there still takes messages.
  EXPECT_EQ(send(ws), "ok null");
  // One turn from the first send and one from this one. The refused sends must not have ended any.
  EXPECT_TRUE(eventually([&] { return turns_ended() == 2; })) << "turn never ended";
}

TEST_F(ChatCommands, NewSessionReasons) {
  h.ok("chat_open", {{"workspaceId", ws}});
  struct Case {
    Json reason;
    std::string notice;
  };
  const std::string cleared = "Engine restarted \xE2\x80\x94 new session (history kept).";
  // Only "compacted" has a notice of its own. Unknown, empty and omitted reasons all get the
  // "cleared" text. The escaped bytes are the UTF-8 form of an em dash.
  const std::vector<Case> cases = {
      {"compacted", "Context compacted \xE2\x80\x94 new engine session (history kept)."},
      {"cleared", cleared},
      {"reloaded", cleared},
      {"", cleared},
      {nullptr, cleared}};
  for (const Case& c : cases) {
    Json args = {{"workspaceId", ws}};
    if (!c.reason.is_null()) args["reason"] = c.reason;
    // The counter keeps growing over the cases, so each one checks for exactly one reset more than
    // before its own call.
    const size_t resets = events.payloads("chat:reset").size();
    ASSERT_EQ(show(h.call("chat_new_session", args)), "ok null") << c.reason;
    EXPECT_EQ(events.payloads("chat:reset").size(), resets + 1);
    // The notice is stored as the newest entry of the chat, so it is read back from the page and
    // not from the events.
    const Json last = h.ok("chat_open", {{"workspaceId", ws}})["entries"].back();
    EXPECT_EQ(last["type"], "system");
    EXPECT_EQ(last["text"], c.notice) << c.reason;
  }
}

}  // namespace
}  // namespace commands::testing
