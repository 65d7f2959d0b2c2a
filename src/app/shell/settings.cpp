/*
 * Keeps an in-memory copy of the settings file and serves reads from it as long as the file's
 * stamp has not changed. Get refreshes that copy first, then checks the value against the table of
 * registered keys and falls back to the table's default; the typed getters narrow what Get
 * returns. Set works from the file rather than the copy: it takes the lock, reads, changes one
 * key, writes everything back and records the new stamp. ReadFile is shared by both paths, so
 * either one may move a damaged file aside.
 */
#include "app/shell/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/journal.h"
#include "formats/plist/plist.h"
#include "scripting/text.h"

namespace tovrin::shell {
namespace {

enum class Kind { kBool, kDate, kInt, kText };

// A key missing from this table can still be saved and read; it just has no kind check and no
// default.
struct Registered {
  const char* key;
  Kind kind;
  std::optional<Value> fallback;  // nothing: no registered default
};

// Built on the first call, so the values do not depend on the initialisation order of other files'
// globals.
const std::vector<Registered>& Keys() {
  static const std::vector<Registered> keys = {
      {key::kStatusMenuShowing, Kind::kBool, Value::Boolean(false)},
      {key::kAppHasRun, Kind::kBool, Value::Boolean(false)},
      {key::kLastUpdateCheck, Kind::kDate, Value::DateAt(kDistantPast)},
      {key::kCheckForUpdates, Kind::kBool, Value::Boolean(true)},
      {key::kQuitWhenIdle, Kind::kBool, std::nullopt},
      {key::kIdleDelay, Kind::kInt, std::nullopt},
      {key::kDocumentationURL, Kind::kText, Value::TextUtf8(kDefaultDocumentationURL)},
      {key::kUpdateFeedURL, Kind::kText, Value::TextUtf8("")},
  };
  return keys;
}

const Registered* Find(std::string_view k) {
  for (const Registered& r : Keys())
    if (k == r.key) return &r;
  return nullptr;
}

// Strict: a date saved under an integer key is refused, not converted.
bool OfKind(const Value& v, Kind k) {
  switch (k) {
    case Kind::kBool: return v.is_boolean();
    case Kind::kDate: return v.is_date();
    case Kind::kInt: return v.is_integer();
    case Kind::kText: return v.is_text();
  }
  return false;
}

// Creates each parent but not the last component: "/home/u/.config/tovrin/settings.plist" makes
// "/home" up to "/home/u/.config/tovrin". Starting at 1 skips the leading slash. Results are
// ignored because existing folders fail too; a real failure shows up when the file is written.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    ::mkdir(path.substr(0, i).c_str(), 0700);
  }
}

// An exclusive lock on path.lock while it lives; without it (no folder, no permission)
// the write goes ahead unlocked.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until the other holder is done. The lock is on a separate file because a lock on the
    // settings file would stay with the old inode once that file is replaced.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

}  // namespace

PlistSettings::PlistSettings(std::string path) : path_(std::move(path)) { Refresh(); }

PlistSettings::Stamp PlistSettings::StampOfFile() const {
  struct stat st;
  // A missing file yields the default stamp, which also equals a new object's stamp_, so Refresh
  // then reads nothing and saved_ stays empty.
  if (::stat(path_.c_str(), &st) != 0) return Stamp{};
  return Stamp{(long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ino, (long long)st.st_size};
}

void PlistSettings::Refresh() const {
  Stamp now = StampOfFile();
  if (now == stamp_) return;
  std::optional<Record> r = ReadFile();
  saved_ = r ? std::move(*r) : Record();
  // Taken again after the read, since ReadFile may have renamed the file away; the stamp from
  // before would make the next call read once more.
  stamp_ = StampOfFile();
}

std::string PlistSettings::DefaultPath() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/tovrin/settings.plist";
}

std::optional<Record> PlistSettings::ReadFile() const {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    // No file is the normal state before the first save, so it is not journalled.
    if (errno != ENOENT)
      JournalLine("settings: cannot examine " + path_ + " (" + std::strerror(errno) + "); the defaults are used");
    return std::nullopt;
  }
  std::u16string error;
  std::optional<std::string> bytes = plist::ReadWholeFile(path_, &error);
  if (!bytes) {
    JournalLine("settings: " + ToUtf8(error) + " The defaults are used.");
    return std::nullopt;
  }
  std::optional<Value> v = plist::Parse(*bytes, &error);
  if (v && v->is_record()) return std::move(v->record());
  if (v) error = u"it holds no dictionary";
  // Set aside, not overwritten: the user may want what was in it.
  std::string aside = path_ + ".damaged";
  // rename replaces an earlier .damaged file, so only the latest one is kept.
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    JournalLine("settings: " + path_ + " is damaged (" + ToUtf8(error) + "); it was moved to " + aside +
                " and the defaults are used");
  } else {
    JournalLine("settings: " + path_ + " is damaged (" + ToUtf8(error) + ") and cannot be moved aside (" +
                std::strerror(errno) + "); the defaults are used");
  }
  return std::nullopt;
}

std::optional<Value> PlistSettings::Get(std::string_view k) const {
  Refresh();
  const Registered* reg = Find(k);
  // A text saved under appHasRun fails the kind check and gives the default, false.
  if (const Value* v = saved_.Find(FromUtf8(k)); v && (!reg || OfKind(*v, reg->kind))) return *v;
  if (reg) return reg->fallback;
  return std::nullopt;
}

void PlistSettings::Set(std::string_view k, Value v) {
  // Before the lock, because the lock file lives in the same folder.
  MakeFolders(path_);
  FileLock lock(path_);
  // Another process may have saved since we last looked: start from the file.
  // (No file, or a damaged one just moved aside: what we knew is all there is.)
  if (std::optional<Record> r = ReadFile()) saved_ = std::move(*r);
  saved_.Set(FromUtf8(k), std::move(v));
  std::string bytes;
  std::u16string error;
  if (!plist::Serialize(Value::RecordOf(saved_), plist::Format::kXml, &bytes, &error)) {
    JournalLine("settings: cannot save " + std::string(k) + ": " + ToUtf8(error));
    return;
  }
  if (!plist::WriteFileAtomically(path_, bytes, &error)) {
    JournalLine("settings: cannot save " + std::string(k) + ": " + ToUtf8(error));
    return;  // kept in memory; the next read of a changed file replaces it
  }
  // Marks our own write as already known, so the next Get does not read it back.
  stamp_ = StampOfFile();
}

bool PlistSettings::GetBool(std::string_view k) const {
  std::optional<Value> v = Get(k);
  return v && v->is_number() && v->truth();
}

double PlistSettings::GetDate(std::string_view k) const {
  std::optional<Value> v = Get(k);
  // With no usable date the distant past is returned, which makes an update check due.
  return v && v->is_date() ? v->date().seconds : kDistantPast;
}

std::string PlistSettings::GetText(std::string_view k) const {
  std::optional<Value> v = Get(k);
  return v && v->is_text() ? v->text_utf8() : std::string();
}

}  // namespace tovrin::shell
