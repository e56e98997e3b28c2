#include "chat/store_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/atomic_file.h"
#include "support/log.h"

namespace chat::store {
namespace {

// The first eight bytes of every journal SQLite writes: its magic number (the last bit names the
// byte order of its checksums) and the format version, both big-endian.
constexpr uint32_t kWalMagic = 0x377f0682;
constexpr uint32_t kWalFormat = 3007000;
constexpr size_t kWalHeaderBytes = 32;

std::string refused(const std::filesystem::path& db_path, const std::string& why) {
  return "could not open the chat history (" + db_path.string() + "): " + why;
}

uint32_t big_endian(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Whether the journal may be handed to SQLite: none, an empty one (SQLite leaves those after a
// checkpoint) or one whose header is SQLite's. What is no file is SQLite's to refuse.
support::Result<bool> journal_is_sqlites(const std::filesystem::path& wal) {
  const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return support::fail("cannot read " + wal.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return true;
  }
  std::array<unsigned char, kWalHeaderBytes> header{};
  size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return support::fail("cannot read " + wal.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == header.size() && (big_endian(header.data()) & ~1u) == kWalMagic &&
         big_endian(header.data() + 4) == kWalFormat;
}

void tell(support::StartupNotices* notices, std::string title, std::string text) {
  logx::log("chat", title + ": " + text);
  if (notices) notices->add({.id = "chat.db", .title = std::move(title), .text = std::move(text)});
}

}  // namespace

support::Status set_aside_untrusted_store(const std::filesystem::path& db_path,
                                          support::StartupNotices* notices) {
  std::filesystem::path wal = db_path;
  wal += "-wal";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(db_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return support::fail(refused(db_path, ec.message()));
  if (status.type() != std::filesystem::file_type::regular) return {};

  if (std::filesystem::file_size(db_path, ec) == 0 && !ec) {
    auto kept = support::move_aside_bad(db_path);
    if (!kept)
      return support::fail(
          refused(db_path, "it is empty and could not be moved aside: " + kept.error().text));
    std::string text = db_path.string() + " held no bytes, so the chats it held cannot be shown. " +
                       "It was renamed " + kept->filename().string();
    // Whatever the journal still holds belongs to the file set aside, and SQLite would lay its
    // pages over the new database: it goes along, under the name that pairs it with that file.
    if (std::filesystem::exists(std::filesystem::symlink_status(wal, ec))) {
      std::filesystem::path kept_wal = *kept;
      kept_wal += "-wal";
      if (::rename(wal.c_str(), kept_wal.c_str()) != 0)
        return support::fail(refused(db_path, "its journal could not be moved beside " +
                                                  kept->string() + ": " + std::strerror(errno)));
      text += " (its journal " + kept_wal.filename().string() + ")";
    }
    tell(notices, "The chat history was empty",
         text + " and kept as it was, and a new chat history was started.");
    return {};
  }

  auto ours = journal_is_sqlites(wal);
  if (!ours) return support::fail(refused(db_path, ours.error().text));
  if (*ours) return {};
  auto kept = support::move_aside_bad(wal);
  if (!kept)
    return support::fail(
        refused(db_path, "its journal " + wal.string() +
                             " is damaged and could not be moved aside: " + kept.error().text));
  tell(notices, "Part of the chat history could not be read",
       wal.string() + ", the journal of the chat history, is not a SQLite journal, so what was " +
           "saved in it since " + db_path.filename().string() +
           " was last brought up to date cannot be read. It was renamed " +
           kept->filename().string() + " and kept as it was; the chats open as " +
           db_path.filename().string() + " last held them.");
  return {};
}

}  // namespace chat::store
