/*
 * Checks folder_contains against a table of folder and path pairs, comparing lexical edge cases
 * with plain nesting.
 */
#include "watcher/path_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FolderContains, JudgesWholeComponents) {
  struct Case {
    std::string folder;
    std::string path;
    bool contained;
  };
  // A folder contains itself; "/a/bc" shares the text "/a/b" but not the component "b", so it is
  // outside, while "/a//b/./c" counts as "/a/b/c".
  const std::vector<Case> cases = {
      {"/a/b", "/a/b/c", true},   {"/a/b", "/a/b", true},          {"/a/b", "/a/bc", false},
      {"/a/b", "/a/bc/d", false}, {"/a/b/", "/a/b/c", true},       {"/a/b", "/a//b/./c", true},
      {"/a/b/c", "/a/b", false},  {"/", "/anything/at/all", true}, {"/a/b", "a/b/c", false},
      {"/a/b", "/x/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watcher::folder_contains(c.folder, c.path), c.contained)
        << c.folder << " contains " << c.path;
  }
}

}  // namespace
