/*
 * Checks how a dispatcher turns a command name and a JSON or bytes payload into typed arguments,
 * and what the command table holds. Harness and HeldReads give a dispatcher small stub bodies that
 * mostly echo what was decoded, so an answer shows the decoding and not real work. A call goes
 * through dispatch to a stub and comes back through its reply, which may run on another thread.
 * The table tests need no dispatcher and compare command_table with fixed counts and name lists.
 * HeldReads blocks its reads until let_go, which makes their order and number observable.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "support/runtime.h"

namespace {

using commands::Call;
using commands::Invocation;
using support::Json;
using Answer = support::Result<Json>;

// Stand-ins: the decoding layer only checks that a service is registered.
template <class T>
T* registered() {
  // Each T gets a slot of its own, so the pointer is never null and differs between services. No T
  // lives at that address, so a stub body must not read through it.
  static char slot;
  return reinterpret_cast<T*>(&slot);
}

// The dispatcher is built from the services and the runtime, so both are declared before it and
// are destroyed after it. The bodies keep no state, which lets one Harness serve many calls in a
// row.
struct Harness {
  // A test may clear a pointer here after the dispatcher exists and expects the next call to
  // notice, so this object and not a copy of it has to be what the dispatcher consults.
  commands::Services services{.registry = registered<project::Registry>(),
                              .servers = registered<commands::ServerControl>(),
                              .watcher = registered<watcher::WatchControl>(),
                              .telemetry = registered<commands::TelemetryControl>(),
                              .chat = registered<commands::ChatControl>(),
                              .supervisor = registered<supervisor::SupervisorControl>()};
  support::Runtime runtime;
  commands::Dispatcher dispatcher{services, runtime};

  Harness() {
    // Both arguments come back under short keys, so a test can tell which one was decoded and that
    // a NUL inside the text survived.
    dispatcher.add<commands::ReadFile>([](Invocation&, const commands::ReadFile& args) -> Answer {
      return Json{{"ws", args.workspace_id}, {"file", args.file.text()}};
    });
    // Echoing the number shows that 0 and negative values pass through unchanged and are not taken
    // for a missing argument.
    dispatcher.add<commands::ChatHistory>(
        [](Invocation&, const commands::ChatHistory& args) -> Answer {
          return Json(args.before_seq);
        });
    dispatcher.add<commands::RemoveWorkspace>(
        [](Invocation&, const commands::RemoveWorkspace& args) -> Answer {
          return Json(args.force);
        });
    // An absent base is answered as null rather than left out, so the cases for a null and for an
    // absent key can share one expected shape. For init_prompt only its presence is reported.
    dispatcher.add<commands::CreateWorkspace>([](Invocation&,
                                                 const commands::CreateWorkspace& args) -> Answer {
      const std::optional<std::string> base = commands::text_of(args.base);
      return Json{{"base", base ? Json(*base) : Json()}, {"init", args.init_prompt.has_value()}};
    });
    dispatcher.add<commands::ListProjects>(
        [](Invocation&, const commands::ListProjects&) -> Answer { return Json::array(); });
    // The count is enough to tell an absent or null list, which gives 0, from one record, which
    // gives 1.
    dispatcher.add<commands::ChatSend>([](Invocation&, const commands::ChatSend& args) -> Answer {
      return Json(args.attachments.size());
    });
    // This command stands for the asynchronous ones in the decoding test: its answer and its
    // argument errors both arrive from a task, which is why call waits on a future.
    dispatcher.add<commands::WorkspaceTools>(
        [](Invocation&, const commands::WorkspaceTools& args) -> Answer {
          return Json(args.workspace_id);
        });
    // A failing body, used to check that its error text reaches the caller without the "invalid
    // args" wording that decoding errors carry.
    dispatcher.add<commands::ChatAbort>([](Invocation&, const commands::ChatAbort&) -> Answer {
      return support::fail("unknown workspace");
    });
    dispatcher.add<commands::ShellOpenLink>(
        [](Invocation&, const commands::ShellOpenLink& args) -> Answer { return Json(args.url); });
    // The fallback title makes a null title visible: the answer is "Choose a folder" only if null
    // was decoded as no value.
    dispatcher.add<commands::ShellPickFolder>(
        [](Invocation&, const commands::ShellPickFolder& args) -> Answer {
          return Json(args.title.value_or("Choose a folder"));
        });
  }

  // Dispatches and waits for the answer; nullopt when the name is unknown.
  std::optional<support::Result<Json>> call(std::string name, commands::Payload payload) {
    // A promise can only be moved, so the reply lambda holds it through a shared pointer and stays
    // copyable. The same pointer keeps the promise alive for as long as the reply exists,
    // whichever thread runs it.
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto done = answer->get_future();
    Call c{.name = std::move(name),
           .payload = std::move(payload),
           .reply = [answer](support::Result<Json> r) { answer->set_value(std::move(r)); }};
    // When dispatch returns false no reply is going to come, so the future must not be waited on.
    if (!dispatcher.dispatch(c)) return std::nullopt;
    // Blocks until the reply has run. A second reply to the same call would make set_value throw,
    // because a promise can be satisfied only once.
    return done.get();
  }
};

// Folds the three outcomes into one line of text, so that a plain string comparison tells them
// apart and a failure prints readably. A decoded -7 becomes "ok -7", a refusal becomes "err " and
// its text, and an unknown name becomes "not handled".
std::string show(const std::optional<support::Result<Json>>& r) {
  if (!r) return "not handled";
  return *r ? "ok " + (*r)->dump() : "err " + r->error().text;
}

TEST(Dispatcher, DecodesArgumentsByTheTable) {
  Harness h;
  struct Case {
    const char* what;
    std::string name;
    commands::Payload payload;
    // nullopt means that the name was not handled at all, while a failed Result means that the
    // command was found and refused or failed.
    std::optional<support::Result<Json>> want;
  };
  const auto ok = [](Json v) { return std::optional<support::Result<Json>>(std::move(v)); };
  const auto err = [](std::string t) {
    return std::optional<support::Result<Json>>(support::fail(std::move(t)));
  };
  // The integer 9223372036854775808 is one above the largest int64, 9223372036854775807, so it
  // must be refused and not wrap to a negative number. Texts with a NUL are built with an explicit
  // length of 3, since construction from a bare literal would stop at the NUL and test only "a" or
  // "w". When both keys of read_file are missing, the expected error names workspaceId, which
  // fixes the order in which arguments are decoded.
  const std::vector<Case> cases = {
      {"capital letter", "Chat_open", Json::object(), std::nullopt},
      {"prefix", "chat", Json::object(), std::nullopt},
      {"trailing blank", "chat_open ", Json::object(), std::nullopt},
      {"both keys missing names the first", "read_file", Json::object(),
       err("invalid args `workspaceId` for command `read_file`: command read_file missing "
           "required key workspaceId")},
      {"second key missing", "read_file", Json{{"workspaceId", "w"}},
       err("invalid args `file` for command `read_file`: command read_file missing required key "
           "file")},
      {"null is a wrong type", "read_file", Json{{"workspaceId", nullptr}, {"file", "a"}},
       err("invalid args `workspaceId` for command `read_file`: invalid type: null, expected a "
           "string")},
      {"key case matters", "read_file", Json{{"workspaceid", "w"}, {"file", "a"}},
       err("invalid args `workspaceId` for command `read_file`: command read_file missing "
           "required key workspaceId")},
      {"extra keys ignored", "read_file", Json{{"workspaceId", "w"}, {"file", "a"}, {"x", 1}},
       ok(Json{{"ws", "w"}, {"file", "a"}})},
      {"fraction refused", "chat_history", Json{{"workspaceId", "w"}, {"beforeSeq", 1.5}},
       err("invalid args `beforeSeq` for command `chat_history`: invalid type: floating point "
           "`1.5`, expected i64")},
      {"2^63 refused", "chat_history",
       Json{{"workspaceId", "w"}, {"beforeSeq", 9223372036854775808ull}},
       err("invalid args `beforeSeq` for command `chat_history`: invalid value: integer "
           "`9223372036854775808`, expected i64")},
      {"negative accepted", "chat_history", Json{{"workspaceId", "w"}, {"beforeSeq", -7}},
       ok(Json(-7))},
      {"zero accepted", "chat_history", Json{{"workspaceId", "w"}, {"beforeSeq", 0}}, ok(Json(0))},
      {"boolean as string refused", "remove_workspace",
       Json{{"workspaceId", "w"}, {"force", "true"}},
       err("invalid args `force` for command `remove_workspace`: invalid type: string \"true\", "
           "expected a boolean")},
      {"null and absent optional agree", "create_workspace",
       Json{{"projectId", "p"}, {"base", nullptr}}, ok(Json{{"base", nullptr}, {"init", false}})},
      {"optional given", "create_workspace", Json{{"projectId", "p"}, {"base", "dev"}},
       ok(Json{{"base", "dev"}, {"init", false}})},
      {"not an object has no keys", "read_file", Json::array({"w", "a"}),
       err("invalid args `workspaceId` for command `read_file`: command read_file missing "
           "required key workspaceId")},
      {"bytes payload", "read_file", commands::RawBytes{"abc"},
       err("invalid args `workspaceId` for command `read_file`: command read_file expected a "
           "value for key workspaceId but the IPC call used a bytes payload")},
      {"no arguments never reads the payload", "list_projects", commands::RawBytes{"abc"},
       ok(Json::array())},
      {"attachments absent are none", "chat_send",
       Json{{"workspaceId", "w"}, {"display", "d"}, {"sent", "s"}}, ok(Json(0))},
      {"attachments null are none", "chat_send",
       Json{{"workspaceId", "w"}, {"display", "d"}, {"sent", "s"}, {"attachments", nullptr}},
       ok(Json(0))},
      {"attachments read as records", "chat_send",
       Json{{"workspaceId", "w"},
            {"display", "d"},
            {"sent", "s"},
            {"attachments", Json::array({Json{{"mime", "image/png"}, {"url", "data:,"}}})}},
       ok(Json(1))},
      {"attachments of another type refused", "chat_send",
       Json{{"workspaceId", "w"}, {"display", "d"}, {"sent", "s"}, {"attachments", "a.png"}},
       err("invalid args `attachments` for command `chat_send`: invalid type: string \"a.png\", "
           "expected a sequence")},
      {"async argument error arrives from the task", "workspace_tools", Json::object(),
       err("invalid args `workspaceId` for command `workspace_tools`: command workspace_tools "
           "missing required key workspaceId")},
      {"async answers", "workspace_tools", Json{{"workspaceId", "w"}}, ok(Json("w"))},
      {"body error text unchanged", "chat_abort", Json{{"workspaceId", "w"}},
       err("unknown workspace")},
      {"NUL refused where the row says so", "read_file",
       Json{{"workspaceId", "w"}, {"file", std::string("a\0b", 3)}},
       err("invalid args `file` for command `read_file`: a NUL character is not allowed here")},
      {"NUL kept elsewhere", "read_file",
       Json{{"workspaceId", std::string("w\0x", 3)}, {"file", "a"}},
       ok(Json{{"ws", std::string("w\0x", 3)}, {"file", "a"}})},
      {"a shell operation decodes by its row", "shell:open_link", Json{{"url", "https://a.b"}},
       ok(Json("https://a.b"))},
      {"a shell operation's absent text is refused by what it expects", "shell:open_link",
       Json::object(), err("invalid args `url` for command `shell:open_link`: expected a string")},
      {"and so is one of the wrong type", "shell:open_link", Json{{"url", 3}},
       err("invalid args `url` for command `shell:open_link`: expected a string")},
      {"a shell operation's optional text may be null", "shell:pick_folder",
       Json{{"title", nullptr}}, ok(Json("Choose a folder"))},
      {"but not of another type", "shell:pick_folder", Json{{"title", 7}},
       err("invalid args `title` for command `shell:pick_folder`: expected a string")},
  };
  // The rows run one after another against the same harness. The label in what is printed on a
  // mismatch, because several rows share a command name.
  for (const auto& c : cases) {
    EXPECT_EQ(show(h.call(c.name, c.payload)), show(c.want)) << c.what;
  }
}

TEST(Dispatcher, RefusesCommandsWhoseServiceIsMissing) {
  Harness h;
  h.services.registry = nullptr;
  // The arguments are valid, so the refusal can come only from the cleared service.
  auto got = h.call("read_file", Json{{"workspaceId", "w"}, {"file", "a"}});
  // A missing service is still an answer with an error; nullopt here would mean that the command
  // had been treated as unknown.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, support::Result<Json>(support::fail(
                      "service `registry` is not available for command `read_file`")));
}

TEST(CommandTable, HasSeventyExactNames) {
  size_t commands = 0;
  size_t async = 0;
  std::set<std::string_view> reads;
  for (const auto& row : commands::command_table()) {
    // The addresses are compared, not the names. If two rows had the same name, the lookup could
    // return only one of them and the other would fail here. Shell rows are checked too, since
    // they are skipped only afterwards.
    EXPECT_EQ(commands::find_command(row.name), &row);
    if (commands::is_shell_operation(row)) continue;
    ++commands;
    // Names must have 8 to 29 characters, both ends included; "read_file" has 9. A command outside
    // that range needs these bounds changed with it.
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 29u) << row.name;
    if (row.run == commands::Run::Async) ++async;
    if (row.run == commands::Run::Read) reads.insert(row.name);
  }
  // Exact totals, so adding or removing a command, or changing how one runs, has to be repeated
  // here on purpose. Shell operations are not part of the 70.
  EXPECT_EQ(commands, 70u);
  EXPECT_EQ(async, 10u);
  // The views' reads of a workspace, which change nothing.
  EXPECT_EQ(reads,
            (std::set<std::string_view>{"read_file", "workspace_changes", "workspace_diff_stat",
                                        "workspace_file_diff", "workspace_files"}));
}

// The shell's grant: these operations and nothing else of the window, the desktop and the updater.
TEST(CommandTable, GrantsTheShellsTenOperations) {
  std::set<std::string_view> operations;
  for (const auto& row : commands::command_table()) {
    if (!commands::is_shell_operation(row)) continue;
    operations.insert(row.name);
    // Shell rows must ask for no service, so a missing service cannot be the reason one of them is
    // refused.
    EXPECT_TRUE(row.services.empty()) << row.name;
  }
  // Comparing whole sets catches an operation too many as well as one too few. A repeated name
  // would collapse in the set, but the address check in HasSeventyExactNames catches it.
  EXPECT_EQ(operations, (std::set<std::string_view>{
                            "shell:check_update", "shell:clipboard_image", "shell:install_update",
                            "shell:open_link", "shell:pick_folder", "shell:restart",
                            "shell:show_window", "shell:start_drag", "shell:toggle_maximize",
                            "shell:updates_blocked"}));
}

// A name the table lacks reaches nothing, however near it comes to a row or to the shell's names,
// and is answered as the page has always read it.
TEST(Dispatcher, NamesOutsideTheTableReachNothing) {
  Harness h;
  struct Case {
    std::string name;
    std::string answer;
  };
  // The lower-case prefix "shell:" alone decides which of the two wordings is used, so
  // "Shell:open_link" is answered as an ordinary command. The name is quoted untouched: the blank
  // at the end of "shell:open_link " gives two blanks before "is not allowed".
  const std::vector<Case> cases = {
      {"shell:quit", "shell operation shell:quit is not allowed"},
      {"shell:hide_window", "shell operation shell:hide_window is not allowed"},
      {"shell:open_link ", "shell operation shell:open_link  is not allowed"},
      {"shell:Open_link", "shell operation shell:Open_link is not allowed"},
      {"shell:", "shell operation shell: is not allowed"},
      {"Shell:open_link", "Command Shell:open_link not found"},
      {"open_link", "Command open_link not found"},
      {"nope", "Command nope not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::find_command(c.name), nullptr) << c.name;
    // The payload would be valid for shell:open_link, so a near miss can fail only because of its
    // name.
    EXPECT_EQ(show(h.call(c.name, Json{{"url", "https://a.b"}})), "not handled") << c.name;
    EXPECT_EQ(commands::not_in_table(c.name), c.answer);
  }
  // A row of the table without its body is not reached either.
  EXPECT_EQ(show(h.call("shell:show_window", Json::object())), "not handled");
}

// A body that answers its call itself answers when it says, once, and a direct operation runs on
// the thread that dispatches it.
TEST(Dispatcher, ARowsBodyMayAnswerLater) {
  Harness h;
  commands::Reply kept;
  std::thread::id ran_on;
  // The body gets the reply as a value and moves it out, so the call stays open after the body has
  // returned.
  h.dispatcher.add_replying<commands::ShellClipboardImage>(
      [&](Invocation&, const commands::ShellClipboardImage&, commands::Reply reply) {
        ran_on = std::this_thread::get_id();
        kept = std::move(reply);
      });
  std::vector<support::Result<Json>> answers;
  Call call{.name = "shell:clipboard_image",
            .payload = Json::object(),
            .reply = [&](support::Result<Json> r) { answers.push_back(std::move(r)); }};
  ASSERT_TRUE(h.dispatcher.dispatch(call));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Still empty after dispatch has returned: the dispatcher must not answer for a body that has
  // taken the reply.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(kept);
  kept(Json(nullptr));
  // The size is checked before the element is read, and it also shows that the answer came once
  // and not twice.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], support::Result<Json>(Json(nullptr)));
}

// A read lane of three whose reads wait until released, each noting its file while it runs.
struct HeldReads {
  commands::Services services{.registry = registered<project::Registry>()};
  support::Runtime runtime;
  commands::Dispatcher dispatcher{services, runtime, 3};
  // Guards running, most, ran and release, which the read bodies change on the runtime's threads.
  // The answers vector is filled and read by the test thread alone.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> running;
  // The largest number of reads seen inside the body at one time. Unlike running it does not fall
  // again, so it can be checked after the reads are over.
  size_t most = 0;
  // Counts the bodies that started, so a read dropped from the queue leaves no trace here.
  size_t ran = 0;
  bool release = false;
  std::vector<std::future<support::Result<Json>>> answers;

  HeldReads() {
    dispatcher.add<commands::WorkspaceFileDiff>(
        [this](Invocation&, const commands::WorkspaceFileDiff& args) -> Answer {
          const std::string file = args.file.text();
          std::unique_lock lock(mutex);
          running.insert(file);
          most = std::max(most, running.size());
          ++ran;
          // Wakes every waiter, because held reads and three_run wait on the same condition
          // variable; waking only one could reach a held read and leave the test asleep.
          changed.notify_all();
          // The wait gives up the mutex, which is what lets further reads enter the body. Because
          // release stays true once it is set, reads that start after let_go pass straight
          // through.
          changed.wait(lock, [&] { return release; });
          running.erase(file);
          return Json(file);
        });
    dispatcher.add<commands::ListProjects>(
        [](Invocation&, const commands::ListProjects&) -> Answer { return Json::array(); });
  }

  // Read i asks for the file named i and its future is stored at index i, so answers can be
  // matched with the order of dispatch. A failed ASSERT leaves only this helper and not the test
  // that called it.
  void dispatch_reads(int count) {
    for (int i = 0; i < count; ++i) {
      auto answer = std::make_shared<std::promise<support::Result<Json>>>();
      answers.push_back(answer->get_future());
      Call c{.name = "workspace_file_diff",
             .payload = Json{{"workspaceId", "w"}, {"file", std::to_string(i)}},
             .reply = [answer](support::Result<Json> r) { answer->set_value(std::move(r)); }};
      ASSERT_TRUE(dispatcher.dispatch(c));
    }
  }

  // True once the first three reads run, and only they.
  bool three_run() {
    std::unique_lock lock(mutex);
    // The mutex is held again when wait_for returns, so the set cannot change before it is
    // compared. While release is false no read leaves the set; if a fourth had already entered,
    // the size would be 4 and the wait would run out and return false.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return running.size() == 3; }) &&
           running == std::set<std::string>{"0", "1", "2"};
  }

  void let_go() {
    {
      // Setting the flag under the mutex keeps a read from testing it, finding it false and going
      // to sleep just after the notification has passed.
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
  }
};

// Reads leave the delivering thread at once and run a few at a time, the oldest first: a
// synchronous command is answered while every read still waits.
TEST(Dispatcher, ReadsRunAsTasksAFewAtOnceOldestFirst) {
  HeldReads h;
  constexpr int kReads = 12;
  h.dispatch_reads(kReads);
  std::optional<support::Result<Json>> cheap;
  // The reply writes to a local without any lock, which fits a command that is answered before
  // dispatch returns. The check after dispatch therefore does not wait.
  Call c{.name = "list_projects", .payload = Json::object(), .reply = [&](support::Result<Json> r) {
           cheap = std::move(r);
         }};
  ASSERT_TRUE(h.dispatcher.dispatch(c));
  ASSERT_TRUE(cheap.has_value()) << "answered on the delivering thread, beside the reads";
  EXPECT_EQ(show(cheap), "ok []");
  ASSERT_TRUE(h.three_run());
  h.let_go();
  for (int i = 0; i < kReads; ++i) {
    // The bounded wait turns a read that is never answered into a failure instead of a hang.
    ASSERT_EQ(h.answers[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(show(h.answers[i].get()), "ok \"" + std::to_string(i) + "\"");
  }
  // The value must be exactly 3: a larger one means that the lane let in too many reads, a smaller
  // one that it was never full.
  EXPECT_EQ(h.most, 3u);
}

// The reads still waiting when the runtime stops are dropped with its other queued work: the
// exit does not wait for the rest of a burst.
TEST(Dispatcher, ReadsStillWaitingAreDroppedWhenTheRuntimeStops) {
  HeldReads h;
  h.dispatch_reads(12);
  ASSERT_TRUE(h.three_run());
  // Stopping runs on a thread of its own so that this one stays free to release the held reads. If
  // stop waits for them, calling it here would never return.
  std::thread stopping([&] { h.runtime.stop(); });
  // A stopped runtime drops new work at once, unrun; a running one runs it.
  const auto stopped = [&] {
    // The closure holds the second reference to the flag. While it is queued or running the count
    // is 2; once it has run the flag is true; only when it was dropped unrun is the count 1 with
    // the flag false. The count is read first, since a flag read earlier could be out of date by
    // the time the closure is gone.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    h.runtime.spawn_blocking([ran] { *ran = true; });
    return ran.use_count() == 1 && !*ran;
  };
  // At most 3000 tries 10 ms apart, so about 30 seconds. Releasing the reads before the runtime
  // has stopped taking work would let queued ones start and spoil the count.
  for (int i = 0; i < 3000 && !stopped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  h.let_go();
  stopping.join();
  // Of the 12 reads, 3 were already running and may finish; the other 9 must never have entered
  // the body.
  EXPECT_EQ(h.ran, 3u);
}

// A record's path fields on any other kind would never be looked at.
TEST(CommandTable, PathFieldsSitOnRecords) {
  for (const auto& row : commands::command_table()) {
    for (const auto& arg : row.args) {
      if (!arg.path_fields.empty()) {
        EXPECT_EQ(arg.kind, commands::ArgKind::ProjectUpdate) << row.name << " " << arg.key;
      }
    }
  }
}

}  // namespace
