// The app data folder as a start finds the path that names it: only a folder of the user's own is
// used and made private; whatever else stands there is the person's (or another user's) and is
// left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/app_paths.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;

constexpr uid_t kNobody = 65534;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// What stands at a path and, for a link, what it leads to: kind, owner, mode and a file's bytes.
std::string state_of(const fs::path& path) {
  struct stat at {};
  if (::lstat(path.c_str(), &at) != 0) return "nothing";
  const std::string owner =
      " uid " + std::to_string(at.st_uid) + " mode " + std::to_string(at.st_mode & 07777);
  if (S_ISLNK(at.st_mode))
    return "link uid " + std::to_string(at.st_uid) + " to " + fs::read_symlink(path).string() +
           ": " + state_of(fs::read_symlink(path));
  if (S_ISDIR(at.st_mode)) return "folder" + owner;
  return "file" + owner + " " + read_text(path);
}

TEST(DataFolder, OnlyAFolderOfTheUsersOwnIsUsedAndMadePrivate) {
  testkit::TempDir root{"gk-data-dir"};
  const fs::path dir = root.path() / "share" / "dev.grovekeep.app";
  const fs::path other = root.path() / "notes.txt";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // "" when the folder is made
  };
  std::vector<Case> cases = {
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
  // A folder (or the link to it) of another user is never used, whatever its mode: that user could
  // read what is kept there or swap it.
  const std::string not_ours = "the data folder " + dir.string() +
                               " belongs to uid 65534; Grovekeep keeps its data only in a folder "
                               "of its own user";
  // /proc's folders are root's and open to all, and not even root may change their mode.
  const std::string proc_folder =
      ::geteuid() == 0 ? "the data folder " + dir.string() +
                             " is open to other users and could not be made private: Operation "
                             "not permitted (os error 1); Grovekeep keeps its data only in a "
                             "folder of its own user"
                       : "the data folder " + dir.string() +
                             " belongs to uid 0; Grovekeep keeps its data only in a folder of "
                             "its own user";
  cases.push_back({"a link of one's own to a folder that cannot be made private",
                   [&] {
                     fs::create_directories(dir.parent_path());
                     fs::create_directory_symlink("/proc/sys", dir);
                   },
                   proc_folder});
  // Only root can make a folder or a link of another user.
  const fs::path elsewhere = root.path() / "elsewhere";
  auto folder_of = [](const fs::path& at, fs::perms mode, uid_t owner) {
    fs::create_directories(at);
    fs::permissions(at, mode);
    ASSERT_EQ(::chown(at.c_str(), owner, owner), 0);
  };
  auto link_of = [&](uid_t owner) {
    fs::create_directories(dir.parent_path());
    fs::create_directory_symlink(elsewhere, dir);
    ASSERT_EQ(::lchown(dir.c_str(), owner, owner), 0);
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's folder open to everyone",
                     [&] { folder_of(dir, fs::perms(0777), kNobody); }, not_ours});
    cases.push_back({"another user's private folder",
                     [&] { folder_of(dir, fs::perms(0700), kNobody); }, not_ours});
    cases.push_back({"another user's link to a folder of one's own",
                     [&] {
                       folder_of(elsewhere, fs::perms(0755), 0);
                       link_of(kNobody);
                     },
                     not_ours});
    cases.push_back({"a link of one's own to another user's folder",
                     [&] {
                       folder_of(elsewhere, fs::perms(0777), kNobody);
                       link_of(0);
                     },
                     not_ours});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path());
    fs::create_directories(root.path());
    write_text(other, "another file");
    fs::permissions(other, fs::perms(0644));
    c.make();
    const bool a_file_there = fs::exists(dir.parent_path()) && !fs::is_directory(dir.parent_path());
    const fs::path left = a_file_there ? dir.parent_path() : dir;
    const std::string before = state_of(left);

    auto made = app::make_data_dir(dir);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text, c.error);
      EXPECT_EQ(state_of(left), before);
    }
  }
}

}  // namespace
