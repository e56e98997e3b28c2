// registry.json as a start finds it: damaged in each way a person's disk can damage it, with and
// without its copy, missing beside its copy, or not readable at all. Each case shows that nothing
// is lost: the projects and workspaces come back from the copy, and whatever stood at the file's
// path is still on disk as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "fixture.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "support/kept_aside.h"
#include "support/startup_notices.h"
#include "testkit/failing_file.h"
#include "testkit/small_disk.h"
#include "testkit/stored_damage.h"
#include "testkit/without_file_override.h"

namespace project {
namespace {

using testing::make_repo;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using testkit::contents_of;
namespace fs = std::filesystem;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GitEnvironment);

// What a person's earlier runs left: a project with its base workspace, a worktree and a quick
// chat, written (with its copy) by the registry itself.
class RegistryStart : public ::testing::Test {
 protected:
  void SetUp() override {
    make_repo(m_tmp.path() / "repo");
    auto registry = load(nullptr);
    ASSERT_TRUE(registry) << registry.error();
    auto view = (*registry)->add_project((m_tmp.path() / "repo").string());
    ASSERT_TRUE(view) << view.error();
    auto worktree = (*registry)->create_workspace(view->project.id, std::nullopt, "a prompt");
    ASSERT_TRUE(worktree) << worktree.error();
    ASSERT_TRUE((*registry)->create_quick_chat(std::nullopt));
    good = (*registry)->snapshot();
    ASSERT_EQ(good.workspaces.size(), 3u);
    whole = read_text(file());
    // Every write leaves the copy beside the file.
    ASSERT_EQ(read_text(copy()), whole);
  }

  fs::path data() const { return m_tmp.path() / "data"; }
  fs::path file() const { return data() / "registry.json"; }
  fs::path copy() const { return data() / "registry.json.bak"; }
  support::Result<std::unique_ptr<Registry>> load(support::StartupNotices* notices) {
    return Registry::load(file(), data() / "worktrees", data() / "quick-chats", notices);
  }

  // Whatever was kept aside of the file (registry.json.bad-<ms>) and of its copy
  // (registry.json.bak.bad-<ms>).
  std::vector<fs::path> kept(std::string_view of) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data()))
      if (entry.path().filename().string().starts_with(std::string(of) + ".bad-"))
        found.push_back(entry.path());
    return found;
  }

  // Whatever was kept aside in another data folder (a small disk's), of the file or its copy.
  static std::vector<fs::path> kept_in(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".bad-") != std::string::npos)
        found.push_back(entry.path());
    return found;
  }

  // Back to what SetUp left: the file and its copy whole, nothing kept aside.
  void restore() {
    for (const fs::path& aside : kept("registry.json")) fs::remove_all(aside);
    for (const fs::path& aside : kept("registry.json.bak")) fs::remove_all(aside);
    for (const fs::path& path : {file(), copy()}) {
      if (fs::is_symlink(path)) fs::remove(path);
      if (fs::exists(path)) fs::permissions(path, fs::perms(0600));
      fs::remove_all(path);
      write_text(path, whole);
    }
  }

  // `says` with its KEPT_COPY naming the copy kept aside, which must hold what the copy held.
  std::string naming_kept_copy(std::string says, const std::string& held) const {
    const std::vector<fs::path> copies = kept("registry.json.bak");
    const size_t at = says.find("KEPT_COPY");
    EXPECT_EQ(copies.size(), at == std::string::npos ? 0u : 1u);
    if (copies.size() != 1 || at == std::string::npos) return says;
    EXPECT_EQ(read_text(copies[0]), held);
    return says.replace(at, 9, copies[0].filename().string());
  }

  // The next start reads what this one showed, with nothing more to say.
  void expect_next_start_shows(const RegistryData& shown) {
    support::StartupNotices notices;
    auto next = load(&notices);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)->snapshot(), shown);
    EXPECT_EQ(notices.list(), std::vector<support::StartupNotice>{});
  }

  TempDir m_tmp;
  RegistryData good;
  std::string whole;
};

TEST_F(RegistryStart, ADamagedFileIsKeptAsItWasAndItsCopyLoaded) {
  // The beginning of what each form's reader says is wrong with it.
  const std::map<std::string, std::string> why = {
      {"cut to half", "EOF while parsing"},
      {"not JSON", "expected value at line 1 column 1"},
      {"not UTF-8", "it is not UTF-8 text"},
      {"null", "invalid type: null, expected struct RegistryData"},
      {"50 MB of garbage", "it is not UTF-8 text"},
      {"10 MB of nested brackets", "recursion limit exceeded"},
      {"a folder in its place", "a folder stands in its place"},
      {"[]", "invalid length 0, expected struct RegistryData with 2 elements"},
      {"projects not a list", "invalid type: map, expected a sequence"},
  };
  std::vector<testkit::Damage> forms = testkit::damaged_forms();
  forms.push_back({"[]", [](const fs::path& path, const std::string&) { write_text(path, "[]"); }});
  forms.push_back({"projects not a list", [](const fs::path& path, const std::string& whole) {
                     support::Json json = support::Json::parse(whole);
                     json["projects"] = {{"first", json["projects"][0]}};
                     write_text(path, json.dump(2));
                   }});
  for (const testkit::Damage& form : forms) {
    SCOPED_TRACE(form.name);
    restore();
    form.make(file(), whole);
    const std::string damaged = contents_of(file());

    support::StartupNotices notices;
    auto registry = load(&notices);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ((*registry)->snapshot(), good);
    const std::vector<fs::path> aside = kept("registry.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(contents_of(aside[0]) == damaged) << "the damaged file was not kept as it was";
    const std::vector<support::StartupNotice> told = notices.list();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, "registry.json");
    EXPECT_EQ(told[0].title, "registry.json was damaged");
    const std::string opening = file().string() + " could not be read (" + why.at(form.name);
    EXPECT_EQ(told[0].text.substr(0, opening.size()), opening);
    // A file is copied aside and stays until its rewrite lands; a folder can only be renamed.
    const std::string how =
        form.name == "a folder in its place"
            ? "It was renamed " + aside[0].filename().string() + " and kept as it was"
            : "It is kept as it was in " + aside[0].filename().string();
    EXPECT_TRUE(told[0].text.ends_with("). " + how +
                                       "; its copy, registry.json.bak, was loaded in its place."))
        << told[0].text;

    // The next start finds the file whole again: nothing more to say and nothing more kept.
    EXPECT_EQ(read_text(file()), whole);
    expect_next_start_shows(good);
    EXPECT_EQ(kept("registry.json").size(), 1u);
  }
}

TEST_F(RegistryStart, ARecordThatCannotBeReadIsLeftOutAlone) {
  support::Json json = support::Json::parse(whole);
  json["workspaces"][1]["kind"] = "Sandbox";
  const std::string damaged = support::to_pretty(json);
  write_text(file(), damaged);

  support::StartupNotices notices;
  auto registry = load(&notices);
  ASSERT_TRUE(registry) << registry.error();
  RegistryData rest = good;
  rest.workspaces.erase(rest.workspaces.begin() + 1);
  EXPECT_EQ((*registry)->snapshot(), rest);
  const std::vector<fs::path> aside = kept("registry.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);
  ASSERT_EQ(notices.list().size(), 1u);
  const support::StartupNotice told = notices.list()[0];
  EXPECT_EQ(told.title, "Part of registry.json could not be read");
  EXPECT_TRUE(told.text.starts_with(file().string() +
                                    ": 1 record could not be read and is left out: workspace 2 "
                                    "(unknown variant `Sandbox`, expected one of `Base`, "
                                    "`Worktree`, `QuickChat` at line "))
      << told.text;
  EXPECT_TRUE(told.text.ends_with("). The file is kept as it was in " +
                                  aside[0].filename().string() +
                                  "; everything else in it was loaded."))
      << told.text;

  // What the next start reads is what this one shows.
  expect_next_start_shows(rest);
}

TEST_F(RegistryStart, WithNoUsableCopyItStartsEmptyAndKeepsWhatThereWas) {
  struct Case {
    std::string name;
    std::function<void()> copy_form;  // what becomes of the copy
    std::string says;                 // how the notice ends
  };
  const std::vector<Case> cases = {
      {"no copy", [&] { fs::remove(copy()); },
       "There is no copy of it, so Grovekeep starts with no projects and workspaces."},
      {"the copy damaged too", [&] { write_text(copy(), "null"); },
       "Its copy, registry.json.bak, could not be read either (invalid type: null, expected "
       "struct RegistryData at line 1 column 4); it is kept as it was in KEPT_COPY. So "
       "Grovekeep starts with no projects and workspaces."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    const std::string cut = whole.substr(0, whole.size() / 2);
    write_text(file(), cut);
    c.copy_form();
    const std::string copy_before = fs::exists(copy()) ? read_text(copy()) : "";

    support::StartupNotices notices;
    auto registry = load(&notices);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ((*registry)->snapshot(), RegistryData{});
    ASSERT_EQ(kept("registry.json").size(), 1u);
    EXPECT_EQ(read_text(kept("registry.json")[0]), cut);
    const std::string says = naming_kept_copy(c.says, copy_before);
    ASSERT_EQ(notices.list().size(), 1u);
    EXPECT_EQ(notices.list()[0].title, "registry.json was damaged");
    EXPECT_TRUE(notices.list()[0].text.ends_with(says)) << notices.list()[0].text;
    // Once all of it is kept, the file and its copy are written anew from what this start shows,
    // so the next one finds them whole and has nothing more to say.
    expect_next_start_shows(RegistryData{});
    EXPECT_EQ(read_text(kept("registry.json")[0]), cut);
  }
}

TEST_F(RegistryStart, ACopyWithoutItsFileIsLoadedInItsPlace) {
  struct Case {
    std::string name;
    std::string copy;  // what the copy holds
    bool loaded;       // whether what it holds comes back
    std::string says;  // the notice, after "<file> was not found"
  };
  const std::vector<Case> cases = {
      {"its copy whole", whole, true, "; its copy, registry.json.bak, was loaded in its place."},
      {"its copy damaged", "null", false,
       ". Its copy, registry.json.bak, could not be read (invalid type: null, expected struct "
       "RegistryData at line 1 column 4); it is kept as it was in KEPT_COPY. So "
       "Grovekeep starts with no projects and workspaces."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    fs::remove(file());
    write_text(copy(), c.copy);

    support::StartupNotices notices;
    auto registry = load(&notices);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ((*registry)->snapshot(), c.loaded ? good : RegistryData{});
    const std::string says = naming_kept_copy(c.says, c.copy);
    ASSERT_EQ(notices.list().size(), 1u);
    EXPECT_EQ(notices.list()[0].title, "registry.json was missing");
    EXPECT_EQ(notices.list()[0].text, file().string() + " was not found" + says);
    if (!c.loaded) continue;
    EXPECT_EQ(read_text(file()), whole);
    expect_next_start_shows(good);
  }
}

// A start on a full disk that finds the file damaged loads its copy but can neither keep the
// file aside nor write it again: the file stays as it is, and every start after it, full or not,
// finds and says the same, rather than starting empty, whose first change would write the empty
// state over the copy.
TEST_F(RegistryStart, ACopyLoadedOnAFullDiskIsLoadedAgainByTheNextStart) {
  auto disk = testkit::SmallDisk::mount(1 << 20);
  if (!disk) {
    GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                 << disk.error();
  }
  const fs::path there = (*disk)->path() / "data";
  fs::create_directories(there);
  write_text(there / "registry.json", "null");
  write_text(there / "registry.json.bak", whole);
  (*disk)->fill();
  auto start = [&](support::StartupNotices* notices) {
    auto registry = Registry::load(there / "registry.json", there / "worktrees",
                                   there / "quick-chats", notices);
    EXPECT_TRUE(registry) << registry.error();
    return registry ? (*registry)->snapshot() : RegistryData{};
  };
  for (int full_start = 1; full_start <= 3; ++full_start) {
    SCOPED_TRACE("start " + std::to_string(full_start));
    support::StartupNotices notices;
    EXPECT_EQ(start(&notices), good);
    ASSERT_EQ(notices.list().size(), 1u);
    EXPECT_EQ(notices.list()[0].title, "registry.json was damaged");
    EXPECT_EQ(read_text(there / "registry.json"), "null");
    EXPECT_EQ(read_text(there / "registry.json.bak"), whole);
  }

  (*disk)->make_room();
  support::StartupNotices once_there_is_room;
  EXPECT_EQ(start(&once_there_is_room), good);
  EXPECT_EQ(once_there_is_room.list().size(), 1u);
  EXPECT_EQ(read_text(there / "registry.json"), whole);
  support::StartupNotices after;
  EXPECT_EQ(start(&after), good);
  EXPECT_EQ(after.list(), std::vector<support::StartupNotice>{});
}

TEST_F(RegistryStart, AFileThatCannotBeReadFailsTheStartAndMovesNothing) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::function<std::string()> error;
  };
  std::unique_ptr<testkit::FailingFile> failing;
  const std::vector<Case> cases = {
      {"registry.json without permission", [&] { fs::permissions(file(), fs::perms::none); },
       [&] { return "cannot read " + file().string() + ": Permission denied"; }},
      {"registry.json on a failing device",
       [&] {
         auto mounted = testkit::FailingFile::mount(file());
         if (!mounted)
           GTEST_SKIP() << "a failing file is made with a bind mount: " << mounted.error();
         failing = std::move(*mounted);
       },
       [&] { return "cannot read " + file().string() + ": Input/output error"; }},
      {"registry.json damaged and its copy without permission",
       [&] {
         write_text(file(), "null");
         fs::permissions(copy(), fs::perms::none);
       },
       [&] { return "cannot read " + copy().string() + ": Permission denied"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    c.make();
    if (IsSkipped()) return;
    const bool mounted = failing != nullptr;
    const std::string file_before = mounted ? "" : read_text(file());
    auto registry = [&] {
      testkit::WithoutFileOverride as_its_owner;
      return load(nullptr);
    }();
    failing.reset();
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error().text, c.error());
    EXPECT_TRUE(kept("registry.json").empty());
    EXPECT_TRUE(kept("registry.json.bak").empty());
    if (mounted) {
      EXPECT_EQ(read_text(file()), whole);
      continue;
    }
    // Once the permission is mended, everything is back.
    fs::permissions(file(), fs::perms(0600));
    fs::permissions(copy(), fs::perms(0600));
    EXPECT_EQ(read_text(file()), file_before);
    EXPECT_EQ(read_text(copy()), whole);
    auto mended = load(nullptr);
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_EQ((*mended)->snapshot(), good);
  }
}

// Another account once could write the folder and planted a link at the file or its copy, to a
// file of its own that anyone may write: the start is refused, naming the link, and the link's
// target is neither read into the registry nor written.
TEST_F(RegistryStart, ALinkPlantedAtTheFileOrItsCopyIsRefusedAndItsTargetUntouched) {
  const fs::path theirs = m_tmp.path() / "theirs.json";
  struct Case {
    std::string name;
    fs::path at;
  };
  const std::vector<Case> cases = {{"at the file", file()}, {"at the copy", copy()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    // The copy is read only when the file cannot be used.
    if (c.at == copy()) write_text(file(), "null");
    write_text(theirs, "{\"projects\": [], \"workspaces\": []}");
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    fs::remove(c.at);
    fs::create_symlink(theirs, c.at);

    auto registry = load(nullptr);
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error().text,
              c.at.string() +
                  " is a symbolic link; Grovekeep opens its files only inside its "
                  "own folder");
    EXPECT_EQ(read_text(theirs), "{\"projects\": [], \"workspaces\": []}");
    EXPECT_EQ(fs::status(theirs).permissions(), fs::perms(0666));
    EXPECT_TRUE(fs::is_symlink(c.at));
    EXPECT_TRUE(kept("registry.json").empty());
    EXPECT_TRUE(kept("registry.json.bak").empty());
  }
}

// registry.json and its copy both hold one record that cannot be read, on a full disk: every
// start shows the other records and says so, the file and its copy stay as they were (nothing
// is set aside before the rewrite that replaces it lands), and once there is room both are whole
// and hold every record that could be read.
TEST_F(RegistryStart, AFileAndItsCopyWithAnUnreadableRecordLoseNothingOnAFullDisk) {
  support::Json json = support::Json::parse(whole);
  json["workspaces"][1]["kind"] = "Sandbox";
  const std::string damaged = support::to_pretty(json);
  RegistryData rest = good;
  rest.workspaces.erase(rest.workspaces.begin() + 1);
  struct Case {
    std::string name;
    size_t spare;      // bytes left free on the full disk
    std::string says;  // how the notice goes on after what was left out
  };
  const std::vector<Case> cases = {
      {"no room at all", 0,
       "The file could not be kept aside (failed to write KEPT: No space left on device), so it "
       "stays as it is and is read again at the next start; everything else in it was loaded."},
      {"room to keep it aside but not to write it again", 4096,
       "The file is kept as it was in KEPT; everything else in it was loaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = testkit::SmallDisk::mount(1 << 20);
    if (!disk) {
      GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                   << disk.error();
    }
    const fs::path there = (*disk)->path() / "data";
    const fs::path there_file = there / "registry.json";
    fs::create_directories(there);
    write_text(there_file, damaged);
    write_text(there / "registry.json.bak", damaged);
    write_text(there / "spare", std::string(c.spare, 's'));
    (*disk)->fill();
    fs::remove(there / "spare");
    auto start = [&](support::StartupNotices* notices) {
      auto registry =
          Registry::load(there_file, there / "worktrees", there / "quick-chats", notices);
      EXPECT_TRUE(registry) << registry.error();
      return registry ? (*registry)->snapshot() : RegistryData{};
    };
    auto kept_there = [&] { return kept_in(there); };
    for (int full_start = 1; full_start <= 3; ++full_start) {
      SCOPED_TRACE("start " + std::to_string(full_start));
      support::StartupNotices notices;
      EXPECT_EQ(start(&notices), rest);
      ASSERT_EQ(notices.list().size(), 1u);
      EXPECT_EQ(notices.list()[0].title, "Part of registry.json could not be read");
      std::string says = c.says;
      const std::vector<fs::path> aside = kept_there();
      if (c.spare == 0) {
        EXPECT_TRUE(aside.empty());
        const size_t from = notices.list()[0].text.find("failed to write ");
        const size_t to = notices.list()[0].text.find(": No space left on device");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        says.replace(says.find("KEPT"), 4,
                     notices.list()[0].text.substr(from + 16, to - from - 16));
      } else {
        ASSERT_EQ(aside.size(), 1u) << "the same bytes are kept once";
        EXPECT_EQ(read_text(aside[0]), damaged);
        says.replace(says.find("KEPT"), 4, aside[0].filename().string());
      }
      EXPECT_TRUE(notices.list()[0].text.ends_with(says)) << notices.list()[0].text;
      EXPECT_EQ(read_text(there_file), damaged);
      EXPECT_EQ(read_text(there / "registry.json.bak"), damaged);
    }

    (*disk)->make_room();
    support::StartupNotices once_there_is_room;
    EXPECT_EQ(start(&once_there_is_room), rest);
    EXPECT_EQ(once_there_is_room.list().size(), 1u);
    ASSERT_EQ(kept_there().size(), 1u);
    EXPECT_EQ(read_text(kept_there()[0]), damaged);
    const std::string whole_rest = read_text(there_file);
    EXPECT_EQ(decode_registry_file(whole_rest).value().data, rest);
    EXPECT_EQ(read_text(there / "registry.json.bak"), whole_rest);
    support::StartupNotices after;
    EXPECT_EQ(start(&after), rest);
    EXPECT_EQ(after.list(), std::vector<support::StartupNotice>{});
  }
}

// A start on a full disk could keep nothing aside; room made while it runs does not let the
// person's next change write over what could not be read: that change keeps it aside first, and
// fails, changing nothing, while it cannot.
TEST_F(RegistryStart, AChangeAfterRoomIsMadeKeepsTheDamagedFileAsideFirst) {
  support::Json json = support::Json::parse(whole);
  json["workspaces"][1]["kind"] = "Sandbox";
  const std::string damaged = support::to_pretty(json);
  auto disk = testkit::SmallDisk::mount(1 << 20);
  if (!disk) {
    GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                 << disk.error();
  }
  const fs::path there = (*disk)->path() / "data";
  const fs::path there_file = there / "registry.json";
  fs::create_directories(there);
  write_text(there_file, damaged);
  write_text(there / "registry.json.bak", damaged);
  (*disk)->fill();
  auto registry = Registry::load(there_file, there / "worktrees", there / "quick-chats", nullptr);
  ASSERT_TRUE(registry) << registry.error();
  const std::string ws_id = (*registry)->snapshot().workspaces.at(0).id;
  auto kept_there = [&] { return kept_in(there); };
  ASSERT_TRUE(kept_there().empty());

  const auto refused = (*registry)->set_autofix_mode(ws_id, AutofixMode::Auto);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with(
      there_file.string() + " holds what could not be read and could not be kept aside ("))
      << refused.error();
  EXPECT_EQ(read_text(there_file), damaged);

  (*disk)->make_room();
  ASSERT_TRUE((*registry)->set_autofix_mode(ws_id, AutofixMode::Auto));
  ASSERT_EQ(kept_there().size(), 1u) << "the file and its copy held the same bytes";
  EXPECT_EQ(read_text(kept_there()[0]), damaged);
  const std::string written = read_text(there_file);
  EXPECT_EQ(decode_registry_file(written).value().data.workspaces.at(0).autofix_mode,
            AutofixMode::Auto);
  EXPECT_EQ(read_text(there / "registry.json.bak"), written);
}

// 200 starts that each find registry.json damaged, as a file another program keeps breaking:
// bytes already kept are not kept again, and of different ones only the newest ten stay. Each
// start loads the copy and names the file that holds what it found.
TEST_F(RegistryStart, StartsThatKeepFindingTheFileDamagedKeepABoundedNumber) {
  struct Case {
    std::string name;
    std::function<std::string(int start)> damage;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"the same damage every time", [](int) { return std::string("null"); }, 1},
      {"other damage every time",
       [](int start) { return "{\"projects\": " + std::to_string(start) + "}"; },
       support::kKeptPerFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    for (int start = 0; start < 200; ++start) {
      write_text(file(), c.damage(start));
      support::StartupNotices notices;
      auto registry = load(&notices);
      ASSERT_TRUE(registry) << registry.error();
      EXPECT_EQ((*registry)->snapshot(), good);
      const std::vector<fs::path> aside = kept("registry.json");
      ASSERT_LE(aside.size(), c.kept);
      ASSERT_EQ(notices.list().size(), 1u);
      const std::string newest =
          std::ranges::max(aside, {}, [](const fs::path& p) { return p.string(); })
              .filename()
              .string();
      EXPECT_NE(notices.list()[0].text.find("It is kept as it was in " + newest + ";"),
                std::string::npos)
          << notices.list()[0].text;
      EXPECT_EQ(read_text(file()), whole);
    }
    std::vector<fs::path> aside = kept("registry.json");
    std::ranges::sort(aside);
    ASSERT_EQ(aside.size(), c.kept);
    for (size_t i = 0; i < aside.size(); ++i)
      EXPECT_EQ(read_text(aside[i]), c.damage(static_cast<int>(200 - c.kept + i)));
  }
}

}  // namespace
}  // namespace project
