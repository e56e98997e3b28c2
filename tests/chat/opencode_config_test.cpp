// OpenCode's configuration file, on real files in a temporary folder.
#include "engine/opencode_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testkit/temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, which is handed to the functions under test as the configuration
// directory. Files are planted and read back as raw bytes, without going through those functions,
// so a test can compare exactly what they left on disk.
class OpencodeConfig : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = testkit::make_temp_dir("gk-oc-config"); }
  void TearDown() override { fs::remove_all(m_dir); }

  // Replaces what the file held. Binary mode keeps invalid UTF-8 as given, and the temporary
  // stream closes at the end of the statement, so the content is in the file before the next call
  // reads it.
  void put(const std::string& name, const std::string& content) {
    std::ofstream(m_dir / name, std::ios::binary) << content;
  }
  // A missing file reads as an empty string, not as a failure.
  std::string get(const std::string& name) {
    std::ifstream in(m_dir / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path m_dir;
};

TEST_F(OpencodeConfig, JsoncWinsAndANewFileIsJson) {
  // With neither file there, the path is the one a later write would create.
  EXPECT_EQ(read(m_dir), (ConfigFile{.path = (m_dir / "opencode.json").string(), .exists = false}));
  EXPECT_EQ(get_default_model(m_dir), std::nullopt);

  // The two files name different models, so the value read back tells which file was used.
  put("opencode.json", R"({"model":"a/json"})");
  put("opencode.jsonc", R"({"model":"a/jsonc"})");
  EXPECT_EQ(read(m_dir), (ConfigFile{.path = (m_dir / "opencode.jsonc").string(),
                                     .content = R"({"model":"a/jsonc"})",
                                     .exists = true}));
  EXPECT_EQ(get_default_model(m_dir), "a/jsonc");
  auto written = write(m_dir, "{}");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, (m_dir / "opencode.jsonc").string());
  EXPECT_EQ(get("opencode.json"), R"({"model":"a/json"})");
}

TEST_F(OpencodeConfig, WriteCreatesFoldersAndAPrivateFile) {
  fs::path nested = m_dir / "a" / "b";
  auto written = write(nested, "x");
  ASSERT_TRUE(written.has_value()) << written.error();
  struct stat st {};
  ASSERT_EQ(::stat((nested / "opencode.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 lets only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(nested).content, "x");
}

TEST_F(OpencodeConfig, DefaultModelReadsOnlyAStringModelOfPlainJson) {
  struct Case {
    std::string content;
    std::optional<std::string> model;
  };
  // An empty string is still a model and comes back as "". Content that does not parse as plain
  // JSON, or whose root is not an object, gives no model instead of an error.
  std::vector<Case> cases = {
      {R"({"model":"p/m","x":1})", "p/m"},
      {R"({"model":""})", ""},
      {R"({"model":3})", std::nullopt},
      {"// comment\n{\"model\":\"p/m\"}", std::nullopt},
      {R"({"model":"p/m",})", std::nullopt},
      {R"(["model"])", std::nullopt},
      {"  \n ", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    put("opencode.json", c.content);
    EXPECT_EQ(get_default_model(m_dir), c.model) << c.content;
  }
}

TEST_F(OpencodeConfig, SetDefaultModelKeepsMembersInPlace) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::optional<std::string> model;
    std::string after;
  };
  // The file is written anew with two-space indentation, so only the order of members is kept, not
  // their layout. No model and "" both remove the member. Removal moves the last member into the
  // gap: model, a, b becomes b, a, while a, model, b becomes a, b.
  std::vector<Case> cases = {
      {"replace where it stands", R"({"a":1,"model":"old","b":{"c":[1,"x"],"d":{}}})", "new",
       "{\n  \"a\": 1,\n  \"model\": \"new\",\n  \"b\": {\n    \"c\": [\n      1,\n      \"x\"\n"
       "    ],\n    \"d\": {}\n  }\n}"},
      {"append when absent", R"({"a":[]})", "p/m", "{\n  \"a\": [],\n  \"model\": \"p/m\"\n}"},
      {"clear the middle member", R"({"a":1,"model":"m","b":2})", std::nullopt,
       "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {"clear the first member: the last takes its place", R"({"model":"m","a":1,"b":2})", "",
       "{\n  \"b\": 2,\n  \"a\": 1\n}"},
      {"clear without a file", std::nullopt, std::nullopt, "{}"},
      {"white space only", " \n\t", "p/m", "{\n  \"model\": \"p/m\"\n}"},
      {"a model that is not a string", R"({"model":[1]})", "p/m", "{\n  \"model\": \"p/m\"\n}"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that a case without `before` really starts with none.
    fs::remove(m_dir / "opencode.json");
    if (c.before) put("opencode.json", *c.before);
    auto ok = set_default_model(m_dir, c.model);
    ASSERT_TRUE(ok.has_value()) << c.name << ": " << ok.error();
    EXPECT_EQ(get("opencode.json"), c.after) << c.name;
  }
}

TEST_F(OpencodeConfig, SetDefaultModelNeverReplacesWhatItCannotRead) {
  std::string path = (m_dir / "opencode.jsonc").string();
  struct Case {
    std::string content;
    std::string error;
  };
  // Positions count from 1. The comment in the first case follows two spaces on the second line,
  // hence column 3; in {"a":1,} the comma is character 7 and the reported column 8 is the closing
  // brace.
  std::vector<Case> cases = {
      {"{\n  // pick one\n  \"model\": \"a\"\n}",
       path + " isn't plain JSON (key must be a string at line 2 column 3); set the default model "
              "there manually"},
      {R"({"a":1,})",
       path + " isn't plain JSON (trailing comma at line 1 column 8); set the default model "
              "there manually"},
      {"[1]", "opencode config root is not a JSON object"},
      {"{\"a\":\"\xff\"}", path + " is not UTF-8 text; set the default model there manually"},
  };
  for (const auto& c : cases) {
    put("opencode.jsonc", c.content);
    auto ok = set_default_model(m_dir, "p/m");
    ASSERT_FALSE(ok.has_value()) << c.content;
    EXPECT_EQ(ok.error().text, c.error);
    // A refusal must leave the file byte for byte as it was.
    EXPECT_EQ(get("opencode.jsonc"), c.content);
  }
  // Plain JSON in a .jsonc file is fine.
  put("opencode.jsonc", R"({"a":1})");
  ASSERT_TRUE(set_default_model(m_dir, "p/m").has_value());
  EXPECT_EQ(get("opencode.jsonc"), "{\n  \"a\": 1,\n  \"model\": \"p/m\"\n}");
}

TEST_F(OpencodeConfig, UnreadableFileIsRefusedNamingItsPath) {
  if (geteuid() == 0) {
    // Root reads every file; a folder in place of the file cannot be read by anyone.
    fs::create_directory(m_dir / "opencode.json");
  } else {
    put("opencode.json", R"({"a":1})");
    // Removing a file needs rights on its folder, not on the file, so TearDown can still delete
    // it.
    fs::permissions(m_dir / "opencode.json", fs::perms::none);
  }
  auto ok = set_default_model(m_dir, "p/m");
  ASSERT_FALSE(ok.has_value());
  // The reason in the brackets depends on which setup ran, so only the text before it is compared.
  EXPECT_TRUE(
      ok.error().text.starts_with((m_dir / "opencode.json").string() + " could not be read ("))
      << ok.error();
}

// Renaming a new file over the path would turn the link into a regular file; the change has to
// arrive in the link's target instead.
TEST_F(OpencodeConfig, ASymlinkedConfigStaysALink) {
  fs::create_directory(m_dir / "dotfiles");
  std::ofstream(m_dir / "dotfiles" / "oc.json") << R"({"theme":"x"})";
  fs::create_symlink(m_dir / "dotfiles" / "oc.json", m_dir / "opencode.json");
  ASSERT_TRUE(set_default_model(m_dir, "p/m").has_value());
  EXPECT_TRUE(fs::is_symlink(m_dir / "opencode.json"));
  EXPECT_EQ(get("dotfiles/oc.json"), "{\n  \"theme\": \"x\",\n  \"model\": \"p/m\"\n}");
}

TEST(OpencodeConfigDir, XdgConfigHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string dir;
  };
  // An empty XDG_CONFIG_HOME counts as unset. Without HOME the prefix is empty, which leaves
  // /.config/opencode.
  std::vector<Case> cases = {
      {"/x", "/h", "/x/opencode"},
      {"", "/h", "/h/.config/opencode"},
      {std::nullopt, "/h", "/h/.config/opencode"},
      {std::nullopt, std::nullopt, "/.config/opencode"},
  };
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  // Copied into a string, because the pointer from getenv may not survive the setenv calls below.
  std::optional<std::string> saved_xdg =
      old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  for (const auto& c : cases) {
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
    // EXPECT rather than ASSERT: a failing case must not return before the environment, shared by
    // the whole process, is put back.
    EXPECT_EQ(global_dir(), fs::path(c.dir));
  }
  setenv("HOME", old_home.c_str(), 1);
  saved_xdg ? setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace config
