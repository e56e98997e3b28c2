#include "chat/store_check.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/kept_aside.h"
#include "support/log.h"
#include "support/stored_file.h"

namespace chat::store {
namespace {

namespace fs = std::filesystem;

// The first eight bytes of every journal SQLite writes: its magic number (the last bit names the
// byte order of its checksums) and the format version, both big-endian.
constexpr uint32_t kWalMagic = 0x377f0682;
constexpr uint32_t kWalFormat = 3007000;
constexpr size_t kWalHeaderBytes = 32;
// The first 16 bytes of every SQLite database file.
constexpr std::string_view kDbHeader{"SQLite format 3\0", 16};

// What goes along with a chat.db that is kept aside: SQLite finds them by the database's name.
const std::vector<std::string> kStoreCompanions = {"-wal", "-shm"};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

std::string refused(const fs::path& db_path, const std::string& why) {
  return "could not open the chat history (" + db_path.string() + "): " + why;
}

uint32_t big_endian(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

struct Head {
  bool regular = false;  // a regular file stands there (else nothing, or what SQLite refuses)
  off_t size = 0;
  std::string bytes;  // its first bytes, up to the count asked for
};

// The first `count` bytes of what stands at `path`, never through a link (links are refused
// before this looks).
support::Result<Head> head_of(const fs::path& path, size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return Head{};
    return support::fail("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Head{};
  }
  Head head{.regular = true, .size = st.st_size};
  head.bytes.resize(count);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, head.bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return support::fail("cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.bytes.resize(got);
  return head;
}

// Whether the journal may be handed to SQLite: none, an empty one (SQLite leaves those after a
// checkpoint) or one whose header is SQLite's. What is no file is SQLite's to refuse.
support::Result<bool> journal_is_sqlites(const fs::path& wal) {
  auto head = head_of(wal, kWalHeaderBytes);
  if (!head) return support::fail(std::move(head.error()));
  if (!head->regular || head->size == 0) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head->bytes.data());
  return head->bytes.size() == kWalHeaderBytes && (big_endian(bytes) & ~1u) == kWalMagic &&
         big_endian(bytes + 4) == kWalFormat;
}

// What was moved aside, and why.
struct SetAside {
  enum class Why { Empty, NotSqlite, NoDatabase, Journal };
  Why why = Why::Empty;
  std::string detail;  // NoDatabase: SQLite's text
  support::KeptFamily family;
  fs::path kept;
  std::vector<std::pair<fs::path, fs::path>> moved;  // from, to; in the order they were moved
};

// Back as they stood, newest move first.
void put_back(const std::vector<SetAside>& asides) {
  for (auto aside = asides.rbegin(); aside != asides.rend(); ++aside) {
    for (auto move = aside->moved.rbegin(); move != aside->moved.rend(); ++move) {
      if (::rename(move->second.c_str(), move->first.c_str()) != 0)
        logx::log("chat", "could not move " + move->second.string() + " back to " +
                              move->first.string() + ": " + std::strerror(errno));
    }
  }
}

// chat.db with its journal and index, under the names that pair them with the kept file: what
// the journal still holds belongs to that file, and SQLite would lay its pages over the new one.
support::Result<SetAside> move_store_aside(const fs::path& db_path, SetAside::Why why,
                                           std::string detail) {
  auto kept = support::move_aside_bad(db_path);
  if (!kept)
    return support::fail(refused(
        db_path, (why == SetAside::Why::Empty ? "it is empty and could not be moved aside: "
                                              : "it is not a SQLite database and could not be "
                                                "moved aside: ") +
                     kept.error().text));
  SetAside aside{.why = why,
                 .detail = std::move(detail),
                 .family = {.original = db_path, .tag = "chat", .companions = kStoreCompanions},
                 .kept = *kept,
                 .moved = {{db_path, *kept}}};
  for (const std::string& suffix : kStoreCompanions) {
    const fs::path from = with_suffix(db_path, suffix);
    const fs::path to = with_suffix(*kept, suffix);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const std::string why_not = std::strerror(errno);
      put_back({aside});
      return support::fail(refused(db_path, "its " + from.filename().string() +
                                                " could not be moved beside " + kept->string() +
                                                ": " + why_not));
    }
    aside.moved.emplace_back(from, to);
  }
  return aside;
}

// Before SQLite sees the files: links refused, then what SQLite would replace or refuse moved.
support::Result<std::vector<SetAside>> look(const fs::path& db_path) {
  const fs::path wal = with_suffix(db_path, "-wal");
  for (const fs::path& path : {db_path, wal, with_suffix(db_path, "-shm")}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return support::fail(support::symbolic_link_refused(path));
  }
  auto head = head_of(db_path, kDbHeader.size());
  if (!head) return support::fail(refused(db_path, head.error().text));
  if (head->regular && (head->size == 0 || head->bytes != kDbHeader)) {
    auto aside = move_store_aside(
        db_path, head->size == 0 ? SetAside::Why::Empty : SetAside::Why::NotSqlite, "");
    if (!aside) return support::fail(std::move(aside.error()));
    return std::vector<SetAside>{std::move(*aside)};
  }
  if (!head->regular) return std::vector<SetAside>{};

  auto ours = journal_is_sqlites(wal);
  if (!ours) return support::fail(refused(db_path, ours.error().text));
  if (*ours) return std::vector<SetAside>{};
  auto kept = support::move_aside_bad(wal);
  if (!kept)
    return support::fail(
        refused(db_path, "its journal " + wal.string() +
                             " is damaged and could not be moved aside: " + kept.error().text));
  return std::vector<SetAside>{SetAside{.why = SetAside::Why::Journal,
                                        .family = {.original = wal, .tag = "chat"},
                                        .kept = *kept,
                                        .moved = {{wal, *kept}}}};
}

// " (with X-wal and X-shm beside it)": what went along with the kept file, if anything.
std::string beside_clause(const SetAside& aside) {
  std::vector<std::string> beside;
  for (const auto& [from, to] : aside.moved)
    if (to != aside.kept) beside.push_back(to.filename().string());
  if (beside.empty()) return "";
  std::string text = " (with " + beside[0];
  for (size_t i = 1; i < beside.size(); ++i) text += " and " + beside[i];
  return text + " beside it)";
}

// Kept once only and at most so many, then told.
support::StartupNotice settle(const SetAside& aside) {
  const std::optional<fs::path> earlier = support::kept_earlier_alike(aside.family, aside.kept);
  if (earlier) support::remove_kept(aside.family, aside.kept);
  support::prune_kept(aside.family);
  const std::string path = aside.family.original.string();
  // Where the bytes this start found are kept, and how.
  const std::string kept =
      earlier ? earlier->filename().string() + ", where an earlier start kept the same bytes"
              : aside.kept.filename().string() + beside_clause(aside) + ", kept as it was";
  support::StartupNotice notice{.id = "chat.db"};
  switch (aside.why) {
    case SetAside::Why::Empty:
      notice.title = "The chat history was empty";
      notice.text = path + " held no bytes, so the chats it held cannot be shown. It is in " +
                    kept + "; a new chat history was started.";
      break;
    case SetAside::Why::NotSqlite:
    case SetAside::Why::NoDatabase:
      notice.title = "The chat history could not be read";
      notice.text =
          path + " is not a SQLite database (" +
          (aside.why == SetAside::Why::NotSqlite ? std::string("its first bytes are not SQLite's")
                                                 : "SQLite: " + aside.detail) +
          "). The history before this start is in " + kept + "; a new chat history was started.";
      break;
    case SetAside::Why::Journal: {
      std::string store = aside.family.original.filename().string();
      store.resize(store.size() - std::string_view("-wal").size());
      notice.title = "Part of the chat history could not be read";
      notice.text = path + ", the journal of the chat history, is not a SQLite journal, so what " +
                    "was saved in it since " + store + " was last brought up to date cannot be " +
                    "read. It is in " + kept + "; the chats open as " + store + " last held them.";
      break;
    }
  }
  logx::log("chat", notice.title + ": " + notice.text);
  return notice;
}

// The page shows one notice per file: a journal and then the store kept aside make one notice,
// under the title of the store's.
void tell(const std::vector<SetAside>& asides, support::StartupNotices* notices) {
  std::optional<support::StartupNotice> told;
  for (const SetAside& aside : asides) {
    support::StartupNotice notice = settle(aside);
    if (told) notice.text = told->text + " " + notice.text;
    told = std::move(notice);
  }
  if (told && notices) notices->add(std::move(*told));
}

// SQLite's own words, without the sentence ChatDb::open puts around them.
std::string sqlite_words(const std::string& text) {
  const size_t colon = text.find("): ");
  return colon == std::string::npos ? text : text.substr(colon + 3);
}

}  // namespace

support::Result<std::unique_ptr<ChatDb>> open_checked_store(const fs::path& db_path,
                                                            support::StartupNotices* notices) {
  auto asides = look(db_path);
  if (!asides) return support::fail(std::move(asides.error()));
  auto db = ChatDb::open(db_path);
  const bool store_kept = !asides->empty() && asides->front().why != SetAside::Why::Journal;
  if (!db && db.error().kind == support::Error::Kind::NotADatabase && !store_kept) {
    // A header of SQLite's with no database behind it.
    auto aside =
        move_store_aside(db_path, SetAside::Why::NoDatabase, sqlite_words(db.error().text));
    if (!aside) {
      put_back(*asides);
      return support::fail(std::move(aside.error()));
    }
    asides->push_back(std::move(*aside));
    db = ChatDb::open(db_path);
  }
  if (!db) {
    put_back(*asides);
    return support::fail(std::move(db.error()));
  }
  tell(*asides, notices);
  return db;
}

support::Status set_aside_untrusted_store(const fs::path& db_path,
                                          support::StartupNotices* notices) {
  auto asides = look(db_path);
  if (!asides) return support::fail(std::move(asides.error()));
  tell(*asides, notices);
  return {};
}

}  // namespace chat::store
