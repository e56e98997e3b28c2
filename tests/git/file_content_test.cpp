/*
 * Checks how a workspace file is read for display: which paths are refused, how text, binary and
 * oversized content is reported, and which errors come through. Every test starts from a folder
 * "ws" with one note in it and a secret file beside it, outside the folder. The size limits are
 * tested exactly at their edges, so a changed limit needs new numbers here.
 */
#include "git/file_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "git_fixture.h"

namespace git_test {
namespace {

using git::FileContent;

class ReadFileTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    m_folder = m_root / "ws";
    write(m_folder / "notes.txt", "hello\n");
    write(m_root / "outside/secret.txt", "secret\n");
  }
  fs::path m_folder;
};

// Covers ".." steps, an absolute path and symlinks. "sub/../../outside" enters one folder and
// leaves two, ending beside ws; the backslash form must be refused as well.
TEST_F(ReadFileTest, PathsLeavingTheFolderAreRefused) {
  fs::create_directory_symlink(m_root / "outside", m_folder / "linked");
  fs::create_symlink(m_root / "outside/secret.txt", m_folder / "secret-link");
  for (const char* path :
       {"../outside/secret.txt", "sub/../../outside/secret.txt", "sub\\..\\..\\outside\\secret.txt",
        "/etc/hostname", "linked/secret.txt", "secret-link"}) {
    EXPECT_EQ(git::read_file(m_folder, path), support::fail("path escapes the workspace")) << path;
  }
}

// Dots inside a name are no parent step, and a link whose target stays inside is followed. The
// returned path is the one asked for, not the link's target.
TEST_F(ReadFileTest, ReadsTextInsideTheFolder) {
  write(m_folder / "a..b", "dots\n");
  fs::create_symlink("notes.txt", m_folder / "inner-link");
  struct Case {
    std::string path, content;
  };
  for (const Case& c :
       {Case{"notes.txt", "hello\n"}, Case{"a..b", "dots\n"}, Case{"inner-link", "hello\n"}}) {
    EXPECT_EQ(git::read_file(m_folder, c.path), (FileContent{.path = c.path,
                                                             .content = c.content,
                                                             .binary = false,
                                                             .truncated = false,
                                                             .size = c.content.size()}));
  }
}

// The expected texts carry the Linux error numbers, 2 for a missing file and 21 for a directory.
TEST_F(ReadFileTest, SystemErrors) {
  fs::create_directories(m_folder / "sub");
  EXPECT_EQ(git::read_file(m_folder, "missing.txt"),
            support::fail("No such file or directory (os error 2)"));
  EXPECT_EQ(git::read_file(m_folder, "sub"), support::fail("Is a directory (os error 21)"));
}

// Of the 3 MiB only the first 2 MiB are returned, while size keeps the full 3,145,728 bytes.
TEST_F(ReadFileTest, LargeFileIsTruncatedWithItsFullSize) {
  write(m_folder / "big.txt", std::string(3 * 1024 * 1024, 'x'));
  auto file = git::read_file(m_folder, "big.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->content.size(), 2'097'152u);
  EXPECT_TRUE(file->truncated);
  EXPECT_FALSE(file->binary);
  EXPECT_EQ(file->size, 3'145'728u);
}

TEST_F(ReadFileTest, NulWithinFirst8192BytesMeansBinary) {
  struct Case {
    size_t nul_at;  // 1-based position of the first NUL
    bool binary;
  };
  // Position 8,192 is index 8,191, the last byte examined; one further on, the file counts as text
  // and keeps all 9,000 bytes. A binary file returns no content but still its size.
  for (const Case& c : {Case{1, true}, Case{8'192, true}, Case{8'193, false}}) {
    std::string bytes(9'000, 'a');
    bytes[c.nul_at - 1] = '\0';
    write(m_folder / "data.bin", bytes);
    auto file = git::read_file(m_folder, "data.bin");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->binary, c.binary) << c.nul_at;
    EXPECT_EQ(file->content.size(), c.binary ? 0u : 9'000u) << c.nul_at;
    EXPECT_FALSE(file->truncated);
    EXPECT_EQ(file->size, 9'000u);
  }
}

TEST_F(ReadFileTest, CharacterCutAtTheCapBecomesReplacement) {
  // "é" (2 bytes) straddles the 2 MiB limit.
  std::string bytes(2'097'151, 'a');
  // The first byte of the character is the last one below the limit and the second falls beyond
  // it. The lone byte turns into U+FFFD, three bytes in UTF-8, so the content may end up slightly
  // longer than the limit.
  bytes += "\xc3\xa9tail";
  write(m_folder / "cut.txt", bytes);
  auto file = git::read_file(m_folder, "cut.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->truncated);
  EXPECT_TRUE(file->content.ends_with("a\xef\xbf\xbd"));
}

// Opening a fifo for reading normally waits for a writer, and there is none here, so a blocking
// open would hang the test.
TEST_F(ReadFileTest, FifoDoesNotBlock) {
  ASSERT_EQ(mkfifo((m_folder / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(
      git::read_file(m_folder, "pipe"),
      (FileContent{.path = "pipe", .content = "", .binary = false, .truncated = false, .size = 0}));
}

TEST_F(ReadFileTest, Json) {
  support::Json j =
      FileContent{.path = "a", .content = "x", .binary = false, .truncated = true, .size = 9};
  EXPECT_EQ(j.dump(), R"({"path":"a","content":"x","binary":false,"truncated":true,"size":9})");
}

}  // namespace
}  // namespace git_test
