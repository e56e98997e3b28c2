// A scripted Agent Client Protocol agent for the failures the real agent cannot be made to show.
//
// Usage: scripted_agent [--mode=M] --cwd FOLDER. Start-up modes: "normal", "fail-init" (initialize
// answers an error), "no-options" (session/new without config options), "exit-at-start" (exits
// with status 2 after writing to stderr), "no-images" (declares no image prompts; every other
// mode declares them), "version=V" (initialize answers protocolVersion V, a JSON text),
// "odd-options" (one option of type "boolean" and one unreadable select among the usual ones, at
// session start and after each change), "exit-on-init" (reads initialize, then writes opencode's
// coloured error of a database another agent holds to stderr and exits with status 1, as agents
// started together on a fresh machine do), "exit-once-on-init=FILE" (the same when FILE does not
// exist, which it then creates; normal after that), "fail-session" (session/new answers opencode's
// error of a service that failed while the agent stays alive, as agents started together on a
// fresh machine do), "fail-session-once=FILE" (the same when FILE does not exist, which it then
// creates; normal after that). What a prompt does follows its text:
//   "crash"       one chunk, then a line on stderr and exit status 3
//   "malformed"   a line that is not JSON, a chunk with invalid UTF-8, a good chunk, end_turn
//   "deep"        a tool call whose rawInput nests 30,000 levels (as a model's tool arguments
//                 can), a chunk, end_turn
//   "fs"          asks the client for fs/read_text_file and terminal/create; reports the answers
//   "permission"  asks for permission; reports the outcome as a chunk
//   "permission-then-stop" asks for permission and ends the turn "cancelled" at session/cancel,
//                 the request still open (as opencode does); its answer is only logged
//   "slow"        waits for session/cancel, then answers "cancelled"
//   "stubborn"    one chunk, then ignores session/cancel and never answers
//   "odd-tool"    a tool call of an unknown kind and status with one unknown content item and a
//                 location at line -1, a permission request over it, then (answered) an update of
//                 the call to "completed" with an unknown status before it, and the outcome
//   "withdraw"    asks for permission, withdraws the request with $/cancel_request 500 ms later,
//                 reports the answer it got as a chunk ("withdrawn:" code and message), end_turn
//   "withdraw-burst" as "withdraw", but the report, the turn's answer and one thought chunk after
//                 it ("after the turn") go out in one write, so the client reads them together
//   "odd-plan"    a plan with one unreadable entry between two good ones, a usage update with a
//                 malformed cost, end_turn
//   "images"      reports how many image blocks the prompt held, end_turn
//   "spawn"       starts `sleep 300` (a tool process), logs {"pids":[agent, tool]}, then as "slow"
//   "spawn-crash" as "spawn", then exits with status 3 instead of waiting
//   "refuse"      stop reason "refusal"
//   "error"       an error answer with data
//   "error-bare"  an error answer with an empty message and a null data
//   "exit0"       exits with status 0 without answering
//   "foreign"     an update of another session before its own chunk
//   starting with "For a coding session": a title answer, with a thought and a tool call around it;
//                 when the message ends with "ask first", it asks for permission in that session
//                 before it answers, as a model that acts on the message it is to name may
//   anything else: "echo:" and the text, in two chunks
// Every message received is appended as one line to $SCRIPTED_AGENT_LOG when that is set.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

std::string g_mode = "normal";
int g_sessions = 0;
int g_next_request = 0;

void out_line(const std::string& line) {
  std::string l = line + "\n";
  (void)!write(1, l.data(), l.size());
}

void send(const Json& j) { out_line(j.dump()); }

// Written with one write, so the client reads them together (a pipe write this small is atomic).
void send_together(const std::vector<Json>& messages) {
  std::string lines;
  for (const Json& m : messages) lines += m.dump() + "\n";
  (void)!write(1, lines.data(), lines.size());
}

Json response_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

void respond(const Json& id, Json result) { send(response_message(id, std::move(result))); }

void respond_error(const Json& id, int code, const std::string& message,
                   std::optional<Json> data = {}) {
  Json err{{"code", code}, {"message", message}};
  if (data) err["data"] = *data;
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", err}});
}

Json update_message(const std::string& session, Json u) {
  return Json{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", session}, {"update", std::move(u)}}}};
}

void update(const std::string& session, Json u) { send(update_message(session, std::move(u))); }

Json chunk_message(const std::string& session, const std::string& text,
                   const char* kind = "agent_message_chunk") {
  return update_message(
      session, Json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}});
}

void chunk(const std::string& session, const std::string& text,
           const char* kind = "agent_message_chunk") {
  send(chunk_message(session, text, kind));
}

Json config_options_of(const std::string& model);

// The usual options, and in "odd-options" mode an option of a type this client does not draw and
// one it cannot read between them.
Json config_options(const std::string& model) {
  Json options = config_options_of(model);
  if (g_mode == "odd-options") {
    options.insert(
        options.begin() + 1,
        Json{{"id", "web"}, {"name", "Web search"}, {"type", "boolean"}, {"currentValue", true}});
    options.insert(options.begin() + 2,
                   Json{{"id", "broken"}, {"name", "Broken"}, {"type", "select"}});
  }
  return options;
}

Json config_options_of(const std::string& model) {
  return Json::array(
      {Json{
           {"id", "model"},
           {"name", "Model"},
           {"category", "model"},
           {"type", "select"},
           {"currentValue", model},
           {"options",
            Json::array({Json{{"group", "fast"},
                              {"name", "Fast"},
                              {"options", Json::array({Json{{"value", "p/a"}, {"name", "A"}},
                                                       Json{{"value", "p/b"}, {"name", "B"}}})}},
                         Json{{"group", "smart"},
                              {"name", "Smart"},
                              {"options", Json::array({Json{{"value", "p/c"},
                                                            {"name", "C"},
                                                            {"description", "the big one"}}})}}})}},
       Json{{"id", "mode"},
            {"name", "Mode"},
            {"category", "mode"},
            {"type", "select"},
            {"currentValue", "build"},
            {"options", Json::array({Json{{"value", "build"}, {"name", "Build"}},
                                     Json{{"value", "plan"}, {"name", "Plan"}}})}}});
}

// Requests this agent sent and is waiting on: request id -> what to do with the answer.
struct Waiting {
  Json prompt_id;
  std::string session;
  std::string what;
};
std::map<int, Waiting> g_waiting;
std::optional<std::pair<Json, std::string>> g_slow;  // the prompt waiting for a cancel
// A withdrawn request's id and when to withdraw it (the read loop checks between lines).
std::optional<std::pair<int, std::chrono::steady_clock::time_point>> g_withdraw;
std::string g_model = "p/a";

int ask(const std::string& method, Json params, Waiting w) {
  int id = g_next_request++;
  g_waiting[id] = std::move(w);
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  return id;
}

Json end_turn_message(const Json& id, const char* reason = "end_turn") {
  return response_message(id, Json{{"stopReason", reason}, {"_meta", Json::object()}});
}

void end_turn(const Json& id, const char* reason = "end_turn") {
  send(end_turn_message(id, reason));
}

void on_prompt(const Json& id, const Json& params) {
  std::string session = params.value("sessionId", "");
  std::string text;
  for (const auto& block : params["prompt"]) {
    if (block.value("type", "") == "text") text += block.value("text", "");
  }
  if (text.rfind("For a coding session", 0) == 0) {
    if (text.ends_with("ask first")) {
      Json call{{"toolCallId", "title-call"},
                {"title", "rm -rf build"},
                {"kind", "execute"},
                {"status", "pending"}};
      ask("session/request_permission",
          Json{{"sessionId", session},
               {"toolCall", call},
               {"options",
                Json::array(
                    {Json{{"optionId", "once"}, {"kind", "allow_once"}, {"name", "Allow once"}}})}},
          Waiting{id, session, "title"});
      return;
    }
    chunk(session, "thinking about a title", "agent_thought_chunk");
    update(session, Json{{"sessionUpdate", "tool_call"},
                         {"toolCallId", "title-tool"},
                         {"title", "peek"},
                         {"kind", "read"},
                         {"status", "pending"}});
    chunk(session, "\"Fix Login Redirect\"\r\n");
    chunk(session, "feature/fix-login-redirect\n");
    end_turn(id);
    return;
  }
  if (text == "crash") {
    chunk(session, "about to fail");
    std::fputs("boom: the agent crashed\n", stderr);
    std::fflush(stderr);
    std::_Exit(3);
  }
  if (text == "exit0") std::_Exit(0);
  if (text == "malformed") {
    out_line("this is not json {");
    out_line(
        std::string(
            "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\"") +
        session +
        "\",\"update\":{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
        "\"text\",\"text\":\"caf\xe9\"}}}}");
    chunk(session, " and more");
    end_turn(id);
    return;
  }
  if (text == "deep") {
    const int levels = 30000;
    out_line(std::string(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")") +
             session +
             R"(","update":{"sessionUpdate":"tool_call","toolCallId":"deep-1","title":"deep",)"
             R"("kind":"other","status":"pending","rawInput":)" +
             std::string(levels, '[') + std::string(levels, ']') + "}}}");
    chunk(session, "still here");
    end_turn(id);
    return;
  }
  if (text == "fs") {
    ask("fs/read_text_file", Json{{"sessionId", session}, {"path", "/etc/hostname"}},
        Waiting{id, session, "fs"});
    return;
  }
  if (text == "permission" || text == "permission-then-stop") {
    Json call{{"toolCallId", "call-1"},
              {"title", "rm -rf build"},
              {"kind", "execute"},
              {"status", "pending"},
              {"rawInput", {{"command", "rm -rf build"}}}};
    update(session, Json{{"sessionUpdate", "tool_call"},
                         {"toolCallId", "call-1"},
                         {"title", "rm -rf build"},
                         {"kind", "execute"},
                         {"status", "pending"}});
    ask("session/request_permission",
        Json{{"sessionId", session},
             {"toolCall", call},
             {"options",
              Json::array(
                  {Json{{"optionId", "once"}, {"kind", "allow_once"}, {"name", "Allow once"}},
                   Json{{"optionId", "always"}, {"kind", "allow_always"}, {"name", "Always allow"}},
                   Json{{"optionId", "reject"}, {"kind", "reject_once"}, {"name", "Reject"}}})}},
        Waiting{id, session, text == "permission" ? "permission" : "late answer"});
    if (text == "permission-then-stop") g_slow = {id, session};
    return;
  }
  if (text == "spawn" || text == "spawn-crash") {
    pid_t tool = fork();
    if (tool == 0) {
      execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    if (const char* path = std::getenv("SCRIPTED_AGENT_LOG")) {
      std::ofstream(path, std::ios::app) << Json{{"pids", {getpid(), tool}}}.dump() << std::endl;
    }
    if (text == "spawn-crash") std::_Exit(3);
    text = "slow";
  }
  if (text == "slow") {
    chunk(session, "working slowly");
    g_slow = {id, session};
    return;
  }
  if (text == "stubborn") {
    chunk(session, "not stopping");
    return;
  }
  if (text == "images") {
    int images = 0;
    for (const auto& block : params["prompt"]) images += block.value("type", "") == "image";
    chunk(session, "images:" + std::to_string(images));
    end_turn(id);
    return;
  }
  if (text == "odd-tool") {
    Json call{{"toolCallId", "odd-1"},
              {"title", "open the docs"},
              {"kind", "browse"},
              {"status", "queued"},
              {"content", Json::array({Json{{"type", "content"},
                                            {"content", {{"type", "text"}, {"text", "reading"}}}},
                                       Json{{"type", "hologram"}}})},
              {"locations", Json::array({Json{{"path", "/docs/index.md"}, {"line", -1}}})}};
    Json started = call;
    started["sessionUpdate"] = "tool_call";
    update(session, started);
    ask("session/request_permission",
        Json{{"sessionId", session},
             {"toolCall", call},
             {"options",
              Json::array(
                  {Json{{"optionId", "once"}, {"kind", "allow_once"}, {"name", "Allow once"}},
                   Json{{"optionId", "reject"}, {"kind", "reject_once"}, {"name", "Reject"}}})}},
        Waiting{id, session, "odd-tool"});
    return;
  }
  if (text == "withdraw" || text == "withdraw-burst") {
    int asked = ask(
        "session/request_permission",
        Json{{"sessionId", session},
             {"toolCall", {{"toolCallId", "w-1"}, {"title", "deploy"}, {"kind", "execute"}}},
             {"options",
              Json::array(
                  {Json{{"optionId", "once"}, {"kind", "allow_once"}, {"name", "Allow once"}}})}},
        Waiting{id, session, text});
    g_withdraw = {asked, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)};
    return;
  }
  if (text == "odd-plan") {
    update(session,
           Json{{"sessionUpdate", "plan"},
                {"entries",
                 Json::array(
                     {Json{{"content", "first"}, {"priority", "high"}, {"status", "pending"}},
                      Json{{"content", 42}},
                      Json{{"content", "last"}, {"priority", "low"}, {"status", "completed"}}})}});
    update(session, Json{{"sessionUpdate", "usage_update"},
                         {"used", 1200},
                         {"size", 200000},
                         {"cost", "cheap"}});
    chunk(session, "planned");
    end_turn(id);
    return;
  }
  if (text == "refuse") {
    end_turn(id, "refusal");
    return;
  }
  if (text == "error") {
    respond_error(id, -32000, "model unavailable", Json{{"retry", false}});
    return;
  }
  if (text == "error-bare") {
    respond_error(id, -32000, "", Json(nullptr));
    return;
  }
  if (text == "foreign") {
    chunk("someone-else", "not for this chat");
    chunk(session, "mine");
    end_turn(id);
    return;
  }
  chunk(session, "echo:");
  chunk(session, text);
  end_turn(id);
}

void on_answer(int id, const Json& message) {
  auto it = g_waiting.find(id);
  if (it == g_waiting.end()) return;
  Waiting w = it->second;
  g_waiting.erase(it);
  if (w.what == "fs") {
    const Json& err = message["error"];
    chunk(w.session, "fs:" + std::to_string(err.value("code", 0)) + " " + err.value("message", ""));
    ask("terminal/create", Json{{"sessionId", w.session}, {"command", "ls"}},
        Waiting{w.prompt_id, w.session, "terminal"});
    return;
  }
  if (w.what == "terminal") {
    const Json& err = message["error"];
    chunk(w.session,
          " terminal:" + std::to_string(err.value("code", 0)) + " " + err.value("message", ""));
    end_turn(w.prompt_id);
    return;
  }
  if (w.what == "permission") {
    chunk(w.session, message["result"]["outcome"].dump());
    end_turn(w.prompt_id);
  }
  if (w.what == "odd-tool") {
    update(w.session, Json{{"sessionUpdate", "tool_call_update"},
                           {"toolCallId", "odd-1"},
                           {"status", "waiting"}});
    update(w.session, Json{{"sessionUpdate", "tool_call_update"},
                           {"toolCallId", "odd-1"},
                           {"status", "completed"},
                           {"rawOutput", {{"output", "docs read"}}}});
    chunk(w.session, message["result"]["outcome"].dump());
    end_turn(w.prompt_id);
  }
  if (w.what == "withdraw" || w.what == "withdraw-burst") {
    const Json& err = message.contains("error") ? message["error"] : Json::object();
    Json report = chunk_message(w.session,
                                "withdrawn:" + std::to_string(err.value("code", 0)) + " " +
                                    err.value("message", "") + " " +
                                    (err.contains("data") ? err["data"].dump() : std::string("-")));
    if (w.what == "withdraw") {
      send(report);
      end_turn(w.prompt_id);
    } else {
      send_together({report, end_turn_message(w.prompt_id),
                     chunk_message(w.session, "after the turn", "agent_thought_chunk")});
    }
  }
  if (w.what == "title") {
    chunk(w.session, "\"Fix Login Redirect\"\n");
    chunk(w.session, "feature/fix-login-redirect\n");
    end_turn(w.prompt_id);
  }
}

// Whether a start-up step fails: always in mode `always`; in mode `once` followed by a file's
// name, only while that file does not exist (it is made then), so the next agent started succeeds.
bool fails_now(const std::string& always, const std::string& once) {
  if (g_mode == always) return true;
  if (!g_mode.starts_with(once)) return false;
  const std::string marker = g_mode.substr(once.size());
  if (std::ifstream(marker).good()) return false;
  std::ofstream(marker) << "failed\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--mode=", 0) == 0) g_mode = a.substr(7);
  }
  if (g_mode == "exit-at-start") {
    std::fputs("cannot start: no model configured\n", stderr);
    return 2;
  }
  std::ofstream log;
  if (const char* path = std::getenv("SCRIPTED_AGENT_LOG")) log.open(path, std::ios::app);

  std::string line;
  while (true) {
    if (g_withdraw) {
      // Nothing to read for a while is the moment to withdraw the request.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          g_withdraw->second - std::chrono::steady_clock::now());
      pollfd in{.fd = 0, .events = POLLIN, .revents = 0};
      if (std::cin.rdbuf()->in_avail() <= 0 &&
          poll(&in, 1, std::max<int>(0, int(left.count()))) == 0) {
        send(Json{{"jsonrpc", "2.0"},
                  {"method", "$/cancel_request"},
                  {"params", {{"requestId", g_withdraw->first}}}});
        g_withdraw.reset();
        continue;
      }
    }
    if (!std::getline(std::cin, line)) break;
    if (log.is_open()) log << line << std::endl;
    Json m = Json::parse(line, nullptr, false);
    if (m.is_discarded()) continue;
    if (!m.contains("method")) {
      if (m.contains("id") && m["id"].is_number_integer()) on_answer(m["id"].get<int>(), m);
      continue;
    }
    std::string method = m["method"];
    const Json& params = m["params"];
    if (!m.contains("id")) {
      if (method == "session/cancel" && g_slow) {
        end_turn(g_slow->first, "cancelled");
        g_slow.reset();
      }
      continue;
    }
    const Json& id = m["id"];
    if (method == "initialize") {
      if (fails_now("exit-on-init", "exit-once-on-init=")) {
        std::fputs(
            "\x1b[91m\x1b[1mError: \x1b[0mUnexpected error\n\nFailed query: CREATE TABLE "
            "`workspace` (`id` text PRIMARY KEY)\ndatabase is locked\n",
            stderr);
        std::fflush(stderr);
        std::_Exit(1);
      }
      if (g_mode == "fail-init") {
        respond_error(id, -32603, "Internal error", Json("no provider configured"));
        continue;
      }
      Json version = 1;
      if (g_mode.rfind("version=", 0) == 0) version = Json::parse(g_mode.substr(8));
      respond(id, Json{{"protocolVersion", version},
                       {"agentCapabilities",
                        {{"promptCapabilities", {{"image", g_mode != "no-images"}}}}},
                       {"authMethods", Json::array()}});
    } else if (method == "session/new") {
      if (fails_now("fail-session", "fail-session-once=")) {
        respond_error(id, -32603, "Internal error", Json("OpenCode service failure"));
        continue;
      }
      std::string sid = g_sessions++ == 0 ? "main-session" : "side-" + std::to_string(g_sessions);
      Json result{{"sessionId", sid}};
      if (g_mode != "no-options") result["configOptions"] = config_options(g_model);
      respond(id, result);
      update(sid,
             Json{{"sessionUpdate", "available_commands_update"},
                  {"availableCommands",
                   Json::array({Json{{"name", "init"}, {"description", "set up AGENTS.md"}}})}});
    } else if (method == "session/prompt") {
      on_prompt(id, params);
    } else if (method == "session/set_config_option") {
      std::string value = params.value("value", "");
      if (value == "bad") {
        respond_error(id, -32602, "Invalid params", Json("unknown value bad"));
      } else {
        g_model = value;
        respond(id, Json{{"configOptions", config_options(g_model)}});
      }
    } else {
      respond_error(id, -32601, "Method not found");
    }
  }
  return 0;
}
