#include "github/account.h"

#include <gtest/gtest.h>

#include <functional>

#include "github/account_store.h"
#include "github/model.h"
#include "stub_tools.h"
#include "support/log.h"
#include "support/startup_notices.h"
#include "testkit/stored_damage.h"
#include "testkit/without_file_override.h"

namespace github::account {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct RemoteCase {
  std::string url;
  std::optional<RepoRef> expected;
};

TEST(ParseRemote, AcceptedAndRejectedForms) {
  auto ref = [](std::string host, std::string owner, std::string name, bool ssh) {
    return RepoRef{.host = host, .owner = owner, .name = name, .is_ssh = ssh};
  };
  std::vector<RemoteCase> cases = {
      {"git@github.com:acme/api.git", ref("github.com", "acme", "api", true)},
      {"  https://github.com/acme/api\n", ref("github.com", "acme", "api", false)},
      {"ssh://git@ghe.corp:2222/Acme/Api.git", ref("ghe.corp", "Acme", "Api", true)},
      {"https://user:secret@github.com/acme/api.git", ref("github.com", "acme", "api", false)},
      {"http://github.com:8080/acme/api", ref("github.com", "acme", "api", false)},
      {"https://github.com/acme/api.git/", ref("github.com", "acme", "api", false)},
      {"https://github.com/acme/api.GIT", ref("github.com", "acme", "api.GIT", false)},
      {"https://github.com/acme//api", ref("github.com", "acme", "api", false)},
      {"https://github.com/acme/api/tree/main", ref("github.com", "acme", "api", false)},
      {"git@github.com:22/acme/api", ref("github.com", "22", "acme", true)},
      {"alice@github.com:acme/api", std::nullopt},
      {"git@github.com", std::nullopt},
      {"HTTPS://github.com/acme/api", std::nullopt},
      {"git://github.com/acme/api", std::nullopt},
      {"file:///srv/acme/api", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https:///acme/api", std::nullopt},
      {"git", std::nullopt},
  };
  for (const RemoteCase& c : cases) {
    EXPECT_EQ(parse_remote(c.url), c.expected) << c.url;
  }
}

Account account(std::string host, std::string login, std::vector<std::string> orgs = {}) {
  return Account{.id = host + "/" + login,
                 .host = host,
                 .api_base = api_base_for(host),
                 .login = login,
                 .orgs = std::move(orgs),
                 .config_dir = "/nowhere/" + login};
}

TEST(MatchAccount, ChoosesByHostThenOwner) {
  RepoRef repo{.host = "github.com", .owner = "Acme", .name = "api"};
  struct Case {
    std::string what;
    std::vector<Account> accounts;
    std::optional<std::string> chosen;  // none: expect an error
    bool ambiguous = false;
  };
  std::vector<Case> cases = {
      {"no account on the host", {account("ghe.corp", "alice")}, std::nullopt, false},
      {"single account serves any owner", {account("GitHub.com", "alice")}, "GitHub.com/alice"},
      {"org match in another case",
       {account("github.com", "alice"), account("github.com", "bob", {"bob", "acme"})},
       "github.com/bob"},
      {"login match",
       {account("github.com", "acme"), account("github.com", "bob")},
       "github.com/acme"},
      {"both match",
       {account("github.com", "alice", {"acme"}), account("github.com", "bob", {"ACME"})},
       std::nullopt,
       true},
      {"neither matches",
       {account("github.com", "alice"), account("github.com", "bob")},
       std::nullopt,
       true},
      {"hosts differing in case both count",
       {account("github.com", "alice"), account("GITHUB.COM", "bob")},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    auto result = match_account(c.accounts, repo);
    if (c.chosen) {
      ASSERT_TRUE(result.has_value()) << c.what;
      EXPECT_EQ(result->id, *c.chosen) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      if (c.ambiguous) {
        EXPECT_TRUE(std::holds_alternative<Ambiguous>(result.error())) << c.what;
      } else {
        ASSERT_TRUE(std::holds_alternative<NoAccount>(result.error())) << c.what;
        EXPECT_EQ(std::get<NoAccount>(result.error()).host, "github.com");
      }
    }
  }
}

TEST(ApiBase, PublicAndEnterpriseEndpoints) {
  EXPECT_EQ(api_base_for("GitHub.COM"), "https://api.github.com");
  EXPECT_EQ(api_base_for("GHE.corp"), "https://GHE.corp/api/v3");
  EXPECT_EQ(graphql_url_for("https://api.github.com"), "https://api.github.com/graphql");
  EXPECT_EQ(graphql_url_for("https://ghe.corp/api/v3"), "https://ghe.corp/api/graphql");
  EXPECT_EQ(graphql_url_for("http://127.0.0.1:9/"), "http://127.0.0.1:9/graphql");
}

TEST(RedactRemoteUrl, RemovesUserInfoOnly) {
  EXPECT_EQ(redact_remote_url("https://bob:tok3n@ghe.corp/a/b"), "https://ghe.corp/a/b");
  EXPECT_EQ(redact_remote_url("ssh://git@ghe.corp:22/a/b"), "ssh://ghe.corp:22/a/b");
  EXPECT_EQ(redact_remote_url("https://ghe.corp/a/b@c"), "https://ghe.corp/a/b@c");
  EXPECT_EQ(redact_remote_url("/srv/repo.git"), "/srv/repo.git");
}

constexpr const char* kOneAccount = R"([
  {
    "id": "github.com/alice",
    "host": "github.com",
    "api_base": "https://api.github.com",
    "login": "alice",
    "orgs": ["alice"],
    "config_dir": "/gh/github.com-alice"STATUS
  }
])";

std::string with_status(const std::string& status) {
  std::string text = kOneAccount;
  text.replace(text.find("STATUS"), 6, status);
  return text;
}

TEST(AccountsFile, StatusReadingRules) {
  struct Case {
    std::string status_member;
    std::optional<AccountStatus> expected;  // none: the file is rejected
  };
  std::vector<Case> cases = {
      {"", StatusOk{}},
      {R"(, "status": {"kind": "needs_reauth"})", StatusNeedsReauth{}},
      {R"(, "status": {"message": "boom", "kind": "error"})", StatusError{.message = "boom"}},
      {R"(, "status": {"kind": "ok", "message": null})", StatusOk{}},
      {R"(, "status": {"kind": "ok", "extra": 1})", StatusOk{}},
      {R"(, "status": null)", std::nullopt},
      {R"(, "status": {"kind": "error"})", std::nullopt},
      {R"(, "status": {"kind": "ok", "message": "hi"})", std::nullopt},
      {R"(, "status": {"kind": "Ok"})", std::nullopt},
      {R"(, "status": {"kind": "broken"})", std::nullopt},
      {R"(, "login": "again")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accounts_file(with_status(c.status_member));
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.status_member << ": " << parsed.error();
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_EQ((*parsed)[0].status, *c.expected) << c.status_member;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.status_member;
    }
  }
}

TEST(AccountsFile, WholeFileRules) {
  auto dup = parse_accounts_file(with_status(R"(, "host": "x")"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().text.starts_with("duplicate field `host`")) << dup.error();
  auto missing = parse_accounts_file(R"([{"id": "a", "host": "h", "api_base": "b", "login": "l",
      "orgs": []}])");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text.starts_with("missing field `config_dir`")) << missing.error();
  EXPECT_FALSE(parse_accounts_file("").has_value());
  EXPECT_FALSE(parse_accounts_file("[] trailing").has_value());
  EXPECT_TRUE(parse_accounts_file("[]\n  ").has_value());
}

TEST(AccountsFile, WriterFormat) {
  Account a = account("github.com", "alice", {"alice"});
  a.config_dir = "/gh/github.com-alice";
  a.status = StatusError{.message = "boom"};
  EXPECT_EQ(accounts_to_file_text({}), "[]");
  EXPECT_EQ(accounts_to_file_text({a}), R"([
  {
    "id": "github.com/alice",
    "host": "github.com",
    "api_base": "https://api.github.com",
    "login": "alice",
    "name": null,
    "avatar_url": null,
    "orgs": [
      "alice"
    ],
    "config_dir": "/gh/github.com-alice",
    "status": {
      "kind": "error",
      "message": "boom"
    }
  }
])");
  auto back = parse_accounts_file(accounts_to_file_text({a}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->front(), a);
}

TEST(AccountView, StatusShownToThePage) {
  Account a = account("github.com", "alice", {"alice"});
  struct Case {
    AccountStatus status;
    bool active;
    std::optional<std::string> text;
  };
  std::vector<Case> cases = {{StatusOk{}, true, std::nullopt},
                             {StatusNeedsReauth{}, false, "Sign-in required"},
                             {StatusError{.message = "boom"}, false, "boom"}};
  for (const Case& c : cases) {
    a.status = c.status;
    model::AccountView view = model::view_of(a);
    EXPECT_EQ(view.active, c.active);
    EXPECT_EQ(view.status, c.text);
  }
  a.status = StatusOk{};
  EXPECT_EQ(support::to_compact(support::Json(model::view_of(a))),
            R"({"id":"github.com/alice","host":"github.com","login":"alice","name":null,)"
            R"("avatarUrl":null,"orgs":["alice"],"active":true,"status":null})");
}

class AccountStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "accounts.json";
  AccountStore load() { return AccountStore::load(file, dir.path() / "gh").value(); }
};

TEST_F(AccountStoreTest, ChangesKeepOrderAndRewriteTheFile) {
  AccountStore store = load();
  EXPECT_TRUE(store.list().empty());
  for (const char* login : {"a", "b", "c"}) EXPECT_TRUE(store.upsert(account("github.com", login)));
  Account again = account("github.com", "a");
  again.name = "Alice";
  EXPECT_TRUE(store.upsert(again));
  EXPECT_EQ(store.list().front().name, "Alice");
  ASSERT_TRUE(store.remove("github.com/b").value().has_value());
  EXPECT_FALSE(store.remove("github.com/zz").value().has_value());

  AccountStore reread = load();
  std::vector<std::string> ids;
  for (const Account& a : reread.list()) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"github.com/a", "github.com/c"}));
  EXPECT_EQ(reread.get("github.com/a")->name, "Alice");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AccountStoreTest, AFailedWriteFailsTheChangeAndKeepsWhatTheFileHolds) {
  write_text(file, with_status(""));
  AccountStore store = load();
  const std::string before = account::accounts_to_file_text(store.list());
  // A folder where accounts.json is replaced makes every write fail, even for root.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const std::string refused = "failed to write " + file.string() + ": Is a directory";
  EXPECT_EQ(store.upsert(account("github.com", "bob")).error().text, refused);
  EXPECT_EQ(store.set_status("github.com/alice", StatusNeedsReauth{}).error().text, refused);
  EXPECT_EQ(store.remove("github.com/alice").error().text, refused);
  EXPECT_EQ(account::accounts_to_file_text(store.list()), before);
}

TEST_F(AccountStoreTest, StatusChangesOnlyForStoredIds) {
  write_text(file, with_status(""));
  AccountStore store = load();
  std::string before = read_text(file);
  EXPECT_TRUE(store.set_status("github.com/nobody", StatusNeedsReauth{}));
  EXPECT_EQ(read_text(file), before);
  EXPECT_TRUE(store.set_status("github.com/alice", StatusNeedsReauth{}));
  EXPECT_NE(read_text(file).find(R"("kind": "needs_reauth")"), std::string::npos);
  EXPECT_EQ(load().get("github.com/alice")->status, AccountStatus(StatusNeedsReauth{}));
}

// accounts.json as a start finds it, damaged in each way a disk can damage it: the accounts come
// back from the copy every write leaves, and what stood at the file's path is kept as it was.
class AccountStoreStart : public AccountStoreTest {
 protected:
  void SetUp() override {
    AccountStore store = load();
    for (const char* login : {"a", "b", "c"})
      ASSERT_TRUE(store.upsert(account("github.com", login)));
    good = store.list();
    whole = read_text(file);
    ASSERT_EQ(read_text(copy), whole);
  }
  std::vector<std::filesystem::path> kept(std::string_view of) const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(std::string(of) + ".bad-"))
        found.push_back(entry.path());
    return found;
  }
  void restore() {
    for (const char* of : {"accounts.json", "accounts.json.bak"})
      for (const auto& aside : kept(of)) std::filesystem::remove_all(aside);
    for (const auto& path : {file, copy}) {
      if (std::filesystem::exists(path))
        std::filesystem::permissions(path, std::filesystem::perms(0600));
      std::filesystem::remove_all(path);
      write_text(path, whole);
    }
  }
  support::Result<AccountStore> load_noting(support::StartupNotices& notices) {
    return AccountStore::load(file, dir.path() / "gh", &notices);
  }

  std::filesystem::path copy = dir.path() / "accounts.json.bak";
  std::vector<Account> good;
  std::string whole;
};

TEST_F(AccountStoreStart, ADamagedFileIsKeptAsItWasAndItsCopyLoaded) {
  std::vector<testkit::Damage> forms = testkit::damaged_forms();
  forms.push_back({"not a list", [](const auto& path, const auto&) { write_text(path, "{}"); }});
  for (const testkit::Damage& form : forms) {
    SCOPED_TRACE(form.name);
    restore();
    form.make(file, whole);
    const std::string damaged = testkit::contents_of(file);

    support::StartupNotices notices;
    auto store = load_noting(notices);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->list(), good);
    const auto aside = kept("accounts.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(testkit::contents_of(aside[0]) == damaged) << "not kept as it was";
    ASSERT_EQ(notices.list().size(), 1u);
    const support::StartupNotice told = notices.list()[0];
    EXPECT_EQ(told.id, "accounts.json");
    EXPECT_EQ(told.title, "accounts.json was damaged");
    EXPECT_TRUE(told.text.starts_with(file.string() + " could not be read (")) << told.text;
    // A file is copied aside and stays until its rewrite lands; a folder can only be renamed.
    const std::string how =
        form.name == "a folder in its place"
            ? "It was renamed " + aside[0].filename().string() + " and kept as it was"
            : "It is kept as it was in " + aside[0].filename().string();
    EXPECT_TRUE(
        told.text.ends_with(". " + how + "; its copy, accounts.json.bak, was loaded in its place."))
        << told.text;

    support::StartupNotices next_notices;
    auto next = load_noting(next_notices);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->list(), good);
    EXPECT_EQ(next_notices.list(), std::vector<support::StartupNotice>{});
  }
}

TEST_F(AccountStoreStart, AnAccountThatCannotBeReadIsLeftOutAlone) {
  support::Json json = support::Json::parse(whole);
  json[1]["status"]["kind"] = "broken";
  const std::string damaged = json.dump(2);
  write_text(file, damaged);

  support::StartupNotices notices;
  auto store = load_noting(notices);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->list(), (std::vector<Account>{good[0], good[2]}));
  ASSERT_EQ(kept("accounts.json").size(), 1u);
  EXPECT_EQ(read_text(kept("accounts.json")[0]), damaged);
  ASSERT_EQ(notices.list().size(), 1u);
  EXPECT_EQ(notices.list()[0].title, "Part of accounts.json could not be read");
  EXPECT_TRUE(notices.list()[0].text.starts_with(
      file.string() +
      ": 1 record could not be read and is left out: account 2 (unknown variant "
      "`broken`"))
      << notices.list()[0].text;
  support::StartupNotices next_notices;
  EXPECT_EQ(load_noting(next_notices)->list(), (std::vector<Account>{good[0], good[2]}));
}

TEST_F(AccountStoreStart, BothDamagedStartsWithNoAccountsAndKeepsBoth) {
  write_text(file, "[\xff]");
  write_text(copy, "null");
  support::StartupNotices notices;
  auto store = load_noting(notices);
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(store->list().empty());
  ASSERT_EQ(kept("accounts.json").size(), 1u);
  ASSERT_EQ(kept("accounts.json.bak").size(), 1u);
  EXPECT_EQ(read_text(kept("accounts.json")[0]), "[\xff]");
  EXPECT_EQ(read_text(kept("accounts.json.bak")[0]), "null");
  ASSERT_EQ(notices.list().size(), 1u);
  EXPECT_TRUE(notices.list()[0].text.ends_with("; it is kept as it was in " +
                                               kept("accounts.json.bak")[0].filename().string() +
                                               ". So Grovekeep starts with no GitHub accounts."))
      << notices.list()[0].text;
}

TEST_F(AccountStoreStart, AFileThatCannotBeReadFailsAndIsNotTouched) {
  std::filesystem::permissions(file, std::filesystem::perms::none);
  auto store = [&] {
    testkit::WithoutFileOverride as_its_owner;
    return AccountStore::load(file, dir.path() / "gh");
  }();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text, "cannot read " + file.string() + ": Permission denied");
  EXPECT_TRUE(kept("accounts.json").empty());
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  EXPECT_EQ(read_text(file), whole);
  EXPECT_EQ(load().list(), good);
}

TEST_F(AccountStoreTest, MissingFileStartsEmptyWithoutALogLine) {
  const std::filesystem::path log_file = dir.path() / "log.txt";
  logx::init(log_file);
  EXPECT_TRUE(load().list().empty());
  EXPECT_EQ(read_text(log_file).find("[github]"), std::string::npos);
}

}  // namespace
}  // namespace github::account
