#include "github/account.h"

#include <gtest/gtest.h>

#include <functional>

#include "github/account_store.h"
#include "github/model.h"
#include "stub_tools.h"
#include "support/log.h"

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
  EXPECT_TRUE(dup.error().starts_with("duplicate field `host`")) << dup.error();
  auto missing = parse_accounts_file(R"([{"id": "a", "host": "h", "api_base": "b", "login": "l",
      "orgs": []}])");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("missing field `config_dir`")) << missing.error();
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
  AccountStore load() { return AccountStore::load(file, dir.path() / "gh"); }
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
  EXPECT_EQ(store.upsert(account("github.com", "bob")).error(), refused);
  EXPECT_EQ(store.set_status("github.com/alice", StatusNeedsReauth{}).error(), refused);
  EXPECT_EQ(store.remove("github.com/alice").error(), refused);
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

TEST_F(AccountStoreTest, UnusableFileIsKeptAsideBeforeAnyWrite) {
  const std::filesystem::path log_file = dir.path() / "log.txt";
  logx::init(log_file);
  struct Case {
    const char* label;
    std::function<void()> make;
    std::string logged;
  };
  const std::string rejected = with_status(R"(, "status": null)");
  const std::vector<Case> cases = {
      {"rejected", [&] { write_text(file, rejected); }, "FAILED to parse " + file.string() + ": "},
      {"not UTF-8", [&] { write_text(file, "[\xff]"); }, "FAILED to parse " + file.string() + ": "},
      // A read that fails (here: the name is a folder) must not pass for a missing file.
      {"unreadable", [&] { std::filesystem::create_directory(file); },
       "FAILED to read " + file.string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path() != log_file) std::filesystem::remove_all(entry.path());
    }
    c.make();
    AccountStore store = load();
    EXPECT_TRUE(store.list().empty()) << c.label;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.label;
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("accounts.json.bad-")) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u) << c.label;
    const std::string log = read_text(log_file);
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.label << "\n" << log;
    EXPECT_NE(log.find(" — starting with no accounts (the file was kept as " + aside[0].string()),
              std::string::npos)
        << c.label;

    EXPECT_TRUE(store.upsert(account("github.com", "z")));
    EXPECT_TRUE(std::filesystem::exists(aside[0])) << c.label;
    if (std::string(c.label) == "rejected") EXPECT_EQ(read_text(aside[0]), rejected);
  }
}

TEST_F(AccountStoreTest, MissingFileStartsEmptyWithoutALogLine) {
  const std::filesystem::path log_file = dir.path() / "log.txt";
  logx::init(log_file);
  EXPECT_TRUE(load().list().empty());
  EXPECT_EQ(read_text(log_file).find("[github]"), std::string::npos);
}

}  // namespace
}  // namespace github::account
