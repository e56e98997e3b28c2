// An asset set built from plain texts, compressed as the build does it.
#pragma once

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace shell_test {

class TestAssets {
 public:
  explicit TestAssets(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      // The encoder reads size as the room in out and overwrites it with the bytes it wrote, so
      // the resize below cuts the buffer to the compressed length.
      size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      m_paths.push_back(path);
      m_blobs.push_back(std::move(out));
      m_sizes.push_back(content.size());
    }
    // Built once the vectors have stopped growing, so no entry can refer to a string that a later
    // push_back moved.
    for (size_t i = 0; i < m_paths.size(); ++i)
      m_files.push_back({m_paths[i], m_blobs[i], m_sizes[i]});
  }

  // The span points into m_files, so it must not outlive this object.
  std::span<const shell::EmbeddedFile> files() const { return m_files; }

 private:
  std::vector<std::string> m_paths;
  std::vector<std::string> m_blobs;
  std::vector<size_t> m_sizes;
  std::vector<shell::EmbeddedFile> m_files;
};

}  // namespace shell_test
