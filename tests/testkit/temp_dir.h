// Temporary folders and whole-file reads and writes for setting scenes up.
#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// A fresh folder "<prefix>-XXXXXX" under the system temp folder, by its canonical path, removed
// with everything in it at destruction. Throws when the folder cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "gk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A fresh folder "<prefix>-XXXXXX" under the system temp folder that the caller removes; a test
// failure when it cannot be made.
std::filesystem::path make_temp_dir(const std::string& prefix);

// Writes `text` as the whole file, making its folders first; whether every byte was written.
bool write_text(const std::filesystem::path& file, const std::string& text);
// The whole file; "" when it cannot be read.
std::string read_text(const std::filesystem::path& file);

}  // namespace testkit
