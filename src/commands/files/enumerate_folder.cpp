// Enumerate folder: a depth-first walk that keeps the items passing every filter given.
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/files/file_info_support.h"
#include "platform/content_types.h"
#include "platform/file_metadata.h"
#include "platform/folder_walk.h"
#include "platform/packages.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "unicode/folded_search.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgDoRecursion[] = "doRecursion";
constexpr char kArgWithInvisibles[] = "withInvisibles";
constexpr char kArgListingPackages[] = "listingPackages";
constexpr char kArgIncludingFolders[] = "includingFolders";
constexpr char kArgIncludingFiles[] = "includingFiles";
// The keys from here on name filters, which the Parse functions below read and reject with an
// error when malformed. The five switches above go through Flag, where a value that is not a
// number quietly gives the default.
constexpr char kArgMatchPrefix[] = "matchPrefix";
constexpr char kArgMatchSuffix[] = "matchSuffix";
constexpr char kArgMatchContains[] = "matchContains";
constexpr char kArgMatchPattern[] = "matchPattern";
constexpr char kArgMatchExtension[] = "matchExtension";
constexpr char kArgConformToUTI[] = "conformToUTI";
constexpr char kArgModifiedBefore[] = "modifiedBefore";
constexpr char kArgCreatedBefore[] = "createdBefore";
constexpr char kArgLastAccessedBefore[] = "lastAccessedBefore";

// Also the answer when the parameter is absent, gives no path, or names something stat cannot
// reach.
constexpr ErrorSpec kErrNotAFolder{1211, "Direct parameter is not a directory.",
                                   "the direct parameter is not a folder"};
// The word in braces is filled from the text handed to Error, which is why the parsers below carry
// the filter's name along.
constexpr ErrorSpec kErrInvalidValue{1212, "Invalid value for {filter}.",
                                     "a filter given as a list has too few or too many items"};
constexpr ErrorSpec kErrWrongType{1213, "Wrong type for {filter}.",
                                  "a filter is neither its value nor a list"};
constexpr ErrorSpec kErrWrongItemType{1214, "Wrong type for {filter}.",
                                      "the text of a text filter given as a list is not a text"};
// Shares its number with the error above; only the message tells a bad date from a bad text.
constexpr ErrorSpec kErrNotADate{1214, "Not a date object.",
                                 "the date of a date filter given as a list is not a date"};
constexpr ErrorSpec kErrNotTexts{1215, "{items} must be strings.",
                                 "an extension or a type of a list filter is not a text"};
constexpr ErrorSpec kErrDotInExtension{1216, "Extensions cannot contain the '.' character.",
                                       "an extension starts with a '.'"};
constexpr ErrorSpec kErrBadPattern{1217, "Pattern is not a valid regular expression: {reason}",
                                   "match pattern does not compile"};

}  // namespace
namespace {

// Match steps one name may take (ICU units of about ten thousand engine steps): far more
// than any sensible pattern needs on a file name, so a runaway pattern ends as no match.
constexpr int32_t kNameMatchTimeLimit = 20000;

// In the three filter structs, present stays false until the argument has parsed completely, and
// Walker ignores a filter that is not present. normal is the sense: true keeps the items that
// match, false keeps those that do not.
struct TextFilter {
  bool present = false;
  bool normal = true;
  std::u16string text;
};

struct ListFilter {
  bool present = false;
  bool normal = true;
  std::vector<std::string> items;  // UTF-8
};

struct DateFilter {
  bool present = false;
  bool normal = true;
  // Compared directly with the file times in ItemStat, so both must count seconds from the same
  // epoch.
  double seconds = 0;
};

// Name filters compare as a case-insensitive folded search does. An empty filter text
// is a prefix, suffix and part of every name.
bool FoldedPrefix(const FoldedText& name, std::u16string_view text) {
  if (text.empty()) return true;
  // The first occurrence is enough: if the text stands at the beginning at all, that is the first
  // place it is found.
  auto r = name.FindFirst(text);
  return r && r->location == 0;
}
bool FoldedSuffix(const FoldedText& name, size_t name_length, std::u16string_view text) {
  if (text.empty()) return true;
  // The end is measured in UTF-16 units of the unfolded name. For "Holiday" and "DAY" the last
  // match starts at 4 and ends at 7, which equals the name's length, so it is a suffix.
  auto r = name.FindLast(text);
  return r && r->end() == name_length;
}
bool FoldedContains(const FoldedText& name, std::u16string_view text) {
  return text.empty() || name.FindFirst(text).has_value();
}


// A text filter: a text, or {sense, text}; {text, anything} takes the first as the text.
Status ParseTextFilter(const Value* raw, const char* what, TextFilter* f) {
  if (!raw) return Status::Ok();
  std::optional<Value> v = UnpackValue(*raw);
  if (v && v->is_text()) {
    f->text = v->text();
  } else if (v && v->is_list()) {
    const List& l = v->list();
    // Exactly two items are required, even when the first is already the text and the second will
    // be ignored.
    if (l.size() != 2) return Error(kErrInvalidValue, what);
    const Value* text = &l[0];
    // {false, "tmp"} sets normal to false and takes "tmp" from the second place; {"tmp", x} keeps
    // the normal sense and never looks at x.
    if (l[0].is_number()) {
      f->normal = l[0].truth();
      text = &l[1];
    }
    if (!text->is_text()) return Error(kErrWrongItemType, what);
    f->text = text->text();
  } else {
    return Error(kErrWrongType, what);
  }
  f->present = true;
  return Status::Ok();
}

// A list filter: a text, a list of texts, or {sense, text, …}.
Status ParseListFilter(const Value* raw, bool extensions, ListFilter* f) {
  if (!raw) return Status::Ok();
  // The three wordings differ because each error names the filter in its own way; not_text begins
  // a sentence and is therefore capitalized for extensions.
  const char* invalid = extensions ? "match extensions" : "conform to UTIs";
  const char* wrong = extensions ? "match extensions" : "UTI";
  const char* not_text = extensions ? "Extensions" : "UTIs";
  std::optional<Value> v = UnpackValue(*raw);
  List items;
  if (v && v->is_text()) {
    items.push_back(*v);
  } else if (v && v->is_list()) {
    const List& l = v->list();
    if (l.empty()) return Error(kErrInvalidValue, invalid);
    size_t first = 0;
    // {false, "txt", "md"} gives first = 1 and the items "txt" and "md". A sense with nothing
    // after it is refused, while a list of one text is fine.
    if (l[0].is_number()) {
      f->normal = l[0].truth();
      first = 1;
      if (l.size() < 2) return Error(kErrInvalidValue, invalid);
    }
    items.assign(l.begin() + long(first), l.end());
  } else {
    return Error(kErrWrongType, wrong);
  }
  for (const Value& item : items) {
    if (!item.is_text()) return Error(kErrNotTexts, not_text);
    // An empty extension is let through on purpose of the filter's meaning: it selects names that
    // have no extension. The emptiness test must also come before the look at the first character.
    if (extensions && !item.text().empty() && item.text()[0] == u'.')
      return Error(kErrDotInExtension);
    f->items.push_back(item.text_utf8());
  }
  f->present = true;
  return Status::Ok();
}

// A date filter: a date, or {sense, date, …}; {date, …} takes the first as the date.
Status ParseDateFilter(const Value* raw, const char* what, DateFilter* f) {
  if (!raw) return Status::Ok();
  std::optional<Value> v = UnpackValue(*raw);
  const Value* date = nullptr;
  if (v && v->is_date()) {
    // Points into v, which lives until the function returns; the list branch below does the same
    // with its items.
    date = &*v;
  } else if (v && v->is_list()) {
    const List& l = v->list();
    // A bare {date} is refused here although a date without a list is accepted; items after the
    // one that is used are ignored.
    if (l.size() < 2) return Error(kErrInvalidValue, what);
    date = &l[0];
    if (l[0].is_number()) {
      f->normal = l[0].truth();
      date = &l[1];
    }
  } else {
    return Error(kErrWrongType, "date");
  }
  if (!date->is_date()) return Error(kErrNotADate);
  f->seconds = date->date().seconds;
  f->present = true;
  return Status::Ok();
}

// An item with no such date passes; an equal date passes in both senses.
bool DatePasses(const DateFilter& f, const std::optional<double>& item) {
  if (!item) return true;
  // With a limit of 100, an item dated 100 passes in both senses, 101 passes only when normal is
  // false, and 99 only when it is true. Writing the tests as negated strict comparisons is what
  // lets the equal date through both ways.
  return f.normal ? !(*item > f.seconds) : !(*item < f.seconds);
}

// A missing argument and one that is not a number both give the fallback, so a wrong type here is
// never reported.
bool Flag(const Command& c, const char* key, bool fallback) {
  const Value* v = c.argument(key);
  return v && v->is_number() ? v->truth() : fallback;
}

// The parsed arguments of one run. Walker keeps a reference to this and a matcher made from regex,
// so it has to outlive the Walker.
struct Options {
  bool recurse = false, invisibles = false, packages = false;
  bool folders = true, files = true, posix = false;
  TextFilter prefix, suffix, contains, pattern;
  ListFilter extensions, types;
  DateFilter modified, created, accessed;
  std::unique_ptr<icu::RegexPattern> regex;
};

// Names listed in a folder's .hidden file (GIO's list of hidden names).
std::vector<std::string> ReadHiddenList(int dir_fd) {
  std::vector<std::string> names;
  // O_NONBLOCK keeps the open from waiting when .hidden is a named pipe, and O_NOFOLLOW refuses a
  // symbolic link. What was opened is then checked through the descriptor, so the name cannot come
  // to mean another file in between.
  int fd = ::openat(dir_fd, ".hidden", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return names;
  struct stat st;
  // A list above 1 MiB is ignored as a whole, which bounds the memory one folder can ask for.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1 << 20) {
    std::string text(size_t(st.st_size), '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? size_t(n) : 0);
    size_t i = 0;
    // Splits at line feeds and skips empty lines; the last name needs no line feed after it.
    // "a\n\nb" gives "a" and "b". Nothing is trimmed, so a space at the end of a line is part of
    // the name.
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) j = text.size();
      if (j > i) names.emplace_back(text, i, j - i);
      i = j + 1;
    }
  }
  ::close(fd);
  return names;
}

// Items a listing past a few thousand makes room for at once: 8 MiB of descriptors, the
// size from which large blocks are mapped in huge pages (the memory is taken as it fills).
constexpr size_t kLongListing = (size_t(8) << 20) / sizeof(Descriptor);

// Decides for each entry of the walk whether it is kept and whether the walk goes into it.
// WalkFolder calls Visit once per entry, Visit asks Keep and hands kept paths to Emit, and Finish
// moves the collected items to the output when the walk is over. Buffers and the matcher are
// reused from entry to entry, so one Walker serves one walk on one thread.
class Walker {
 public:
  Walker(const Options& o, Descriptor* out) : o_(o), out_(out) {
    // Worked out once so that the costly steps, UTF-16 conversion, stat and the package test, are
    // skipped when no filter given needs them.
    need_stub16_ = o.prefix.present || o.suffix.present || o.contains.present || o.pattern.present;
    need_stat_ = o.modified.present || o.created.present || o.accessed.present;
    need_kind_ = !o.folders || !o.files;
    if (o.regex) {
      UErrorCode status = U_ZERO_ERROR;
      matcher_.reset(o.regex->matcher(status));
      // The limit holds for each find call; Keep treats a find that runs into it as no match.
      if (U_SUCCESS(status)) matcher_->setTimeLimit(kNameMatchTimeLimit, status);
    }
  }

  bool Visit(const WalkEntry& e) {
    std::string_view name(e.name);
    bool is_dir = e.type == DT_DIR;
    // Returning false here also keeps the walk out of a hidden folder, so its contents are left
    // out even when their own names are visible.
    if (!o_.invisibles && IsHidden(e, name)) return false;
    // A package is a directory with a bundle extension: a name test, done at most once.
    int package = -1;
    auto is_package = [&] {
      // -1 means not tested yet. Up to three places ask, and a listing that needs none of them
      // never runs the test.
      if (package < 0) package = is_dir && HasBundleExtension(name) ? 1 : 0;
      return package == 1;
    };
    // Does not depend on Keep: a folder that fails the filters is still entered, since items
    // inside it may pass.
    bool descend = o_.recurse && is_dir && (o_.packages || !is_package());
    // Emitting before the return is what puts a folder ahead of its contents in the answer.
    if (Keep(e, name, is_dir, is_package)) Emit(e.path);
    return descend;
  }

 private:
  bool IsHidden(const WalkEntry& e, std::string_view name) {
    if (name[0] == '.') return true;
    // One list per folder on the current branch of the walk.
    if (hidden_.size() < size_t(e.depth)) hidden_.resize(size_t(e.depth));
    HiddenList& list = hidden_[size_t(e.depth) - 1];
    // Coming back from a sub-folder finds this level's slot untouched, because deeper entries use
    // later slots. Entering a sibling folder changes the id and causes a new read. A walk
    // therefore reads a folder's list once, not once per item.
    if (list.folder != e.folder) {
      list.folder = e.folder;
      list.names = ReadHiddenList(e.dir_fd);
    }
    for (const auto& h : list.names)
      if (h == name) return true;
    return false;
  }

  template <typename IsPackage>
  bool Keep(const WalkEntry& e, std::string_view name, bool is_dir, IsPackage& is_package) {
    // Splits at the last dot: "a.tar.gz" gives the stub "a.tar" and the extension "gz", ".profile"
    // gives an empty stub and "profile". "README" and "notes." both end up with an empty
    // extension.
    size_t dot = name.find_last_of('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    std::string_view stub = dot == std::string_view::npos ? name : name.substr(0, dot);

    if (o_.extensions.present) {
      bool hit = false;
      for (const auto& x : o_.extensions.items)
        if (x == ext) {
          hit = true;
          break;
        }
      // Each filter ends in this comparison: a match in the normal sense, or a miss in the
      // reversed one, goes on to the next filter. With {false, "txt"}, "a.txt" has hit = true
      // against normal = false and is dropped.
      if (hit != o_.extensions.normal) return false;
    }
    // The name filters and the pattern below all read this buffer, so it must not change until
    // Keep returns. FromUtf8 is the lenient way for names that are not valid UTF-8.
    if (need_stub16_ && !Utf8ToUtf16(stub, &stub16_)) stub16_ = FromUtf8(stub);
    if (o_.prefix.present || o_.suffix.present || o_.contains.present) {
      // Folded once here and shared by the three tests, which may then search it in turn.
      const FoldedText name(stub16_, {.case_insensitive = true});
      if (o_.prefix.present && FoldedPrefix(name, o_.prefix.text) != o_.prefix.normal) return false;
      if (o_.suffix.present &&
          FoldedSuffix(name, stub16_.size(), o_.suffix.text) != o_.suffix.normal)
        return false;
      if (o_.contains.present && FoldedContains(name, o_.contains.text) != o_.contains.normal)
        return false;
    }
    if (need_stat_) {
      ItemStat st;
      // One call supplies all three times. The bare name is resolved against the open folder, so
      // the length of the full path does not matter.
      if (StatItem(e.name, &st, e.dir_fd) == 0) {
        if (o_.modified.present && !DatePasses(o_.modified, st.modification)) return false;
        if (o_.created.present && !DatePasses(o_.created, st.birth)) return false;
        if (o_.accessed.present && !DatePasses(o_.accessed, st.access)) return false;
      }
    }
    // Placed after the name and date tests, so the content type is only worked out for items that
    // passed those.
    if (o_.types.present) {
      std::string type = ContentTypeOfPath(std::string(e.path));
      bool hit = false;
      for (const auto& t : o_.types.items)
        if (ContentTypeConformsTo(type, is_package(), t)) {
          hit = true;
          break;
        }
      if (hit != o_.types.normal) return false;
    }
    if (matcher_) {
      UErrorCode status = U_ZERO_ERROR;
      // Aliases stub16_ without copying it. The matcher keeps a reference to s, not a copy, so s
      // has to live until find has returned; the next item resets the matcher before using it
      // again.
      icu::UnicodeString s(false, stub16_.data(), int32_t(stub16_.size()));
      matcher_->reset(s);
      // find looks for a match anywhere in the stub, so a pattern needs its own anchors to cover
      // the whole. When the time limit ends it, hit is false, and a filter with the reversed sense
      // keeps the item.
      bool hit = matcher_->find(status) && U_SUCCESS(status);
      if (hit != o_.pattern.normal) return false;
    }
    if (need_kind_) {
      // A package is a directory but counts as a file here, as does a link, whose own entry type
      // is not DT_DIR.
      bool folder = is_dir && !is_package();
      if (folder ? !o_.folders : !o_.files) return false;
    }
    return true;
  }

  // Kept items are made as they are found, their data in the atoms' shared blocks (no
  // copy of the paths is staged first). A requester that streams the items takes them in
  // the progress reports instead, and the answer holds the rest.
  void Emit(std::string_view path) {
    ++count_;
    // Applies once, when growth would be due at 4096 items or more and the large block is not yet
    // reached: capacity then jumps straight to kLongListing. Beyond that the vector grows in its
    // usual way. With streamed items found_ is emptied after each accepted report and stays far
    // below this.
    if (found_.size() == found_.capacity() && found_.size() >= 4096 &&
        found_.size() < kLongListing)
      found_.reserve(kLongListing);  // one huge-page block, not a run of doublings
    found_.push_back(Item(path));
    if (streaming_) Report();
    else if (reporting_) ReportCount();
  }

  // Sends the running count with an empty item list, for a requester that wants progress but not
  // the items themselves.
  void ReportCount() {
    Progress p{Progress::Unit::kItems, count_, -1, {}};
    ReportProgress(p);
  }

  void Report() {
    Progress p{Progress::Unit::kItems, count_, -1, std::move(found_)};
    // The items are moved into the report, so a refused report must hand them back or they would
    // be missing from the answer. They then go out with the next report or in Finish. After an
    // accepted one, clear brings the moved-from vector to a known empty state.
    if (!ReportProgress(p)) found_ = std::move(p.found);
    else found_.clear();
  }

  Descriptor Item(std::string_view path) {
    // The choice holds for the whole listing, so one answer never mixes path texts and file
    // references.
    if (o_.posix) {
      // Decoded into the same buffer (no text made per item); names that are not UTF-8
      // take the lenient decoder.
      if (!Utf8ToUtf16(path, &text16_)) text16_ = FromUtf8(path);
      return atoms_.Text(text16_);
    }
    url_.assign("file://");
    url_ += PercentEncodePath(path);
    return atoms_.Atom(code::kFurl, url_.data(), url_.size());
  }

 public:
  // Call once, after the walk: it gives found_ away. Items already accepted by a streaming
  // requester are not in it, so the list may be short or empty though many items were found.
  void Finish() {
    out_->mutable_items() = std::move(found_);
  }

 private:
  const Options& o_;
  Descriptor* out_;
  bool need_stub16_ = false, need_stat_ = false, need_kind_ = false;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  std::u16string stub16_;
  // Asked once when the Walker is made, so an entry costs no further call and the way of reporting
  // cannot change during a walk.
  const bool reporting_ = WantsProgress();
  const bool streaming_ = WantsStreamedItems();
  // Counts every kept item, including those already streamed, so it can be larger than
  // found_.size().
  int64_t count_ = 0;
  std::vector<Descriptor> found_;  // found (streamed: and not yet reported)
  std::u16string text16_;
  std::string url_;
  // The items' data, in shared blocks that grow with the listing; the items of a listing
  // mostly go together.
  Descriptor::Arena atoms_{size_t(16) << 20};
  struct HiddenList {
    // Marks a slot that has no list yet, so that the first item seen at its depth causes a read.
    uint64_t folder = UINT64_MAX;
    std::vector<std::string> names;
  };
  std::vector<HiddenList> hidden_;
};

// Lists a folder's items, optionally at every depth, keeping those that pass every filter.
class EnumerateFolder : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> EnumerateFolder::PerformDefaultImplementation() {
  // A long file command: the idle-quit timer is stopped until the answer.
  InvalidateQuitTimer();
  // The method returns before there is an answer; the queued work later ends the suspension with a
  // result or a failure.
  SuspendExecution();
  std::optional<Value> direct;
  // Copied so that the work owns its value and does not hold a pointer into the command.
  if (const Value* d = direct_parameter()) direct = *d;
  QueueWork([this, direct] {
    // Every early exit of the work goes through here, because the quit timer stopped above has to
    // be started again before the command is answered.
    auto fail = [this](const Status& s) {
      StartQuitTimer();
      Fail(s);
    };
    std::optional<std::string> root = direct ? FilePathOfArgument(*direct) : std::nullopt;
    struct stat st;
    // stat follows links, so a link to a folder is accepted as the root.
    if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(Error(kErrNotAFolder));

    Options o;
    o.recurse = Flag(*this, kArgDoRecursion, false);
    o.invisibles = Flag(*this, kArgWithInvisibles, false);
    o.packages = Flag(*this, kArgListingPackages, false);
    o.folders = Flag(*this, kArgIncludingFolders, true);
    o.files = Flag(*this, kArgIncludingFiles, true);
    o.posix = Flag(*this, kArgReturnPosix, false);
    // Parsing stops at the first filter that fails, so with several bad arguments the error names
    // the earliest in this order, and nothing has been walked yet.
    Status s = ParseTextFilter(argument(kArgMatchPrefix), "match prefix", &o.prefix);
    if (s.ok()) s = ParseTextFilter(argument(kArgMatchSuffix), "match suffix", &o.suffix);
    if (s.ok()) s = ParseTextFilter(argument(kArgMatchContains), "match contains", &o.contains);
    if (s.ok()) s = ParseTextFilter(argument(kArgMatchPattern), "match pattern", &o.pattern);
    if (s.ok() && o.pattern.present) {
      // Checked as written (no flags); matched ignoring case.
      icu::UnicodeString src(o.pattern.text.data(), int32_t(o.pattern.text.size()));
      UParseError where{};
      UErrorCode status = U_ZERO_ERROR;
      // This pattern is only a check and is dropped at the end of the block; the one compiled
      // below is kept. Both share where and status, so the message describes whichever compilation
      // failed.
      std::unique_ptr<icu::RegexPattern> plain(icu::RegexPattern::compile(src, 0, where, status));
      if (U_SUCCESS(status)) {
        o.regex.reset(icu::RegexPattern::compile(src, UREGEX_CASE_INSENSITIVE, where, status));
      }
      if (U_FAILURE(status) || !o.regex) {
        std::string why = u_errorName(status);
        if (where.offset >= 0) why += " at offset " + std::to_string(where.offset);
        s = Error(kErrBadPattern, why);
      }
    }
    if (s.ok()) s = ParseListFilter(argument(kArgMatchExtension), true, &o.extensions);
    if (s.ok()) s = ParseListFilter(argument(kArgConformToUTI), false, &o.types);
    if (s.ok()) s = ParseDateFilter(argument(kArgModifiedBefore), "modified before", &o.modified);
    if (s.ok()) s = ParseDateFilter(argument(kArgCreatedBefore), "created before", &o.created);
    if (s.ok()) s = ParseDateFilter(argument(kArgLastAccessedBefore), "last accessed before", &o.accessed);
    if (!s.ok()) return fail(s);

    Descriptor out = Descriptor::List();
    // Holds references to o and out, which are declared earlier and therefore destroyed later.
    Walker walker(o, &out);
    WalkFolder(*root, [&](const WalkEntry& e) { return walker.Visit(e); });
    StartQuitTimer();
    // Comes before Finish, so a cancelled walk answers with the cancellation and its partial list
    // is dropped.
    if (CancelRequested()) return FailCancelled();
    walker.Finish();
    ResumeExecutionWithResult(std::move(out));
  });
  return std::nullopt;
}

namespace {

// Reads exactly four bytes of code4, so it must have at least four characters. The type is
// kAnything because a filter may be a bare value or a list with a sense, and the Parse functions
// do the checking.
ArgSpec FileFilter(const char* key, const char* term, const char* code4, const char* help) {
  FourCC c = FourCCBytes(uint8_t(code4[0]), uint8_t(code4[1]), uint8_t(code4[2]), uint8_t(code4[3]));
  return {.key = key, .term = term, .code = c, .type = ArgType::kAnything, .help = help};
}

// The help of conformToUTI names every well-known identifier that is mapped.
const char* ConformHelp() {
  // Static because only a pointer into the text is returned; a local string would be gone before
  // the dictionary's row could be read.
  static const std::string help =
      std::string("keep the items whose content type conforms to one of these: MIME types or "
                  "well-known identifiers; a type conforms to its parents in the shared MIME "
                  "database (text/x-csrc and text/csv to text/plain, image/svg+xml to "
                  "application/xml), and so it conforms to an identifier mapped onto any of "
                  "them. {false, …} keeps the others. Mapped identifiers: ") +
      WellKnownTypeIdentifiers() + ".";
  return help.c_str();
}

const DictionaryRows kRows([](Dictionary& d) {
  // The default_text of a switch only describes it; the value really used is the fallback passed
  // to Flag in PerformDefaultImplementation, so the two have to be changed together. The same goes
  // for errors, which repeats the specs the work can answer with.
  d.AddCommand({
      .class_name = "TVREnumerateFolder",
      .term = "enumerate folder",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fEnu"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "the folder to list",
                 .names_files = true},
      .args =
          {
              {.key = kArgDoRecursion, .term = "recursively", .code = FourCCOf("fRcr"),
               .type = ArgType::kBoolean, .help = "also list the contents of sub-folders, at every depth",
               .default_text = "false"},
              {.key = kArgWithInvisibles, .term = "including invisibles", .code = FourCCOf("fInv"),
               .type = ArgType::kBoolean,
               .help = "also list hidden items (names beginning with \".\" or listed in a "
                       "folder's .hidden file) and walk into hidden folders",
               .default_text = "false"},
              {.key = kArgListingPackages, .term = "listing packages", .code = FourCCOf("fPkg"),
               .type = ArgType::kBoolean,
               .help = "when recursing, also walk into packages (folders with a bundle extension)",
               .default_text = "false"},
              {.key = kArgIncludingFolders, .term = "including folders", .code = FourCCOf("fFld"),
               .type = ArgType::kBoolean,
               .help = "list folders (packages count as files)", .default_text = "true"},
              {.key = kArgIncludingFiles, .term = "including files", .code = FourCCOf("fFil"),
               .type = ArgType::kBoolean,
               .help = "list files, links and packages", .default_text = "true"},
              FileFilter(kArgMatchPrefix, "match prefix", "fPfx",
                         "keep the items whose name stub (the name without its extension) begins "
                         "with this text, ignoring case; {false, text} keeps the others."),
              FileFilter(kArgMatchSuffix, "match suffix", "fSfx",
                         "keep the items whose name stub ends with this text, ignoring case; "
                         "{false, text} keeps the others."),
              FileFilter(kArgMatchContains, "match contains", "fCnt",
                         "keep the items whose name stub contains this text, ignoring case; "
                         "{false, text} keeps the others."),
              FileFilter(kArgMatchPattern, "match pattern", "fPat",
                         "keep the items whose name stub the ICU regular expression finds a "
                         "match in (case ignored); {false, pattern} keeps the others."),
              FileFilter(kArgMatchExtension, "match extensions", "fExt",
                         "keep the items whose extension is exactly (case-sensitive) one of "
                         "these texts, without the \".\"; an empty text matches items with no "
                         "extension; {false, \"txt\", …} keeps the others."),
              FileFilter(kArgConformToUTI, "conform to UTIs", "fUTI", ConformHelp()),
              FileFilter(kArgModifiedBefore, "modified before", "fMdB",
                         "keep the items modified at or before this date; {false, date} keeps "
                         "those modified at or after it."),
              FileFilter(kArgCreatedBefore, "created before", "fCrB",
                         "the same with the birth time; items whose filesystem keeps none pass."),
              FileFilter(kArgLastAccessedBefore, "last accessed before", "fAcB",
                         "the same with the last access time."),
              ReturnPosixArg("answer POSIX path texts instead of file references"),
          },
      .result = "list of file references (or POSIX paths), in the order the walk finds them: "
                "a folder before its contents",
      .help = "Lists a folder's items, optionally at every depth, keeping those that pass "
              "every filter given. Filters are checked cheapest first; items that cannot be "
              "read are skipped, unreadable sub-folders are not walked, and no order is "
              "imposed within a folder.",
      .make = MakeCommand<EnumerateFolder>,
      .family = "Files",
      .examples =
          {
              {"enumerate-folder photos --match-extensions png --lines",
               "/home/me/photos/map.png\n", "a file result prints as its path with --lines"},
          },
      .errors = {kErrNotAFolder, kErrInvalidValue, kErrWrongType, kErrWrongItemType, kErrNotADate,
                 kErrNotTexts, kErrDotInExtension, kErrBadPattern},
  });
});

}  // namespace
}  // namespace tovrin
