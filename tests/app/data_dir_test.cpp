// The app data folder as a start finds the path that names it: only a folder is made private;
// whatever else stands there is the person's and is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/app_paths.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(DataFolder, OnlyAFolderIsMadePrivate) {
  testkit::TempDir root{"gk-data-dir"};
  const fs::path dir = root.path() / "share" / "dev.grovekeep.app";
  const fs::path other = root.path() / "notes.txt";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // "" when the folder is made
  };
  const std::vector<Case> cases = {
      {"nothing there yet", [] {}, ""},
      {"a folder open to everyone",
       [&] {
         fs::create_directories(dir);
         fs::permissions(dir, fs::perms(0755));
       },
       ""},
      {"a link to a folder",
       [&] {
         fs::create_directories(root.path() / "elsewhere");
         fs::create_directories(dir.parent_path());
         fs::create_directory_symlink(root.path() / "elsewhere", dir);
       },
       ""},
      {"a plain file",
       [&] {
         fs::create_directories(dir.parent_path());
         write_text(dir, "a person's notes");
         fs::permissions(dir, fs::perms(0644));
       },
       "the data folder " + dir.string() + " is not a folder"},
      {"a link to a plain file",
       [&] {
         fs::create_directories(dir.parent_path());
         fs::create_symlink(other, dir);
       },
       "the data folder " + dir.string() + " is not a folder"},
      {"a plain file above it",
       [&] {
         fs::remove_all(dir.parent_path());
         write_text(dir.parent_path(), "a person's notes");
         fs::permissions(dir.parent_path(), fs::perms(0644));
       },
       "could not create the data folder " + dir.string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    write_text(other, "another file");
    fs::permissions(other, fs::perms(0644));
    c.make();
    const bool a_file_there = fs::exists(dir.parent_path()) && !fs::is_directory(dir.parent_path());
    const fs::path file = a_file_there ? dir.parent_path() : dir;
    const std::string before = c.error.empty() ? "" : read_text(file);

    auto made = app::make_data_dir(dir);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text, c.error);
      EXPECT_EQ(read_text(file), before);
      EXPECT_EQ(mode_of(file), fs::perms(0644));
    }
  }
}

}  // namespace
