// Appends one formatted line of text values to a log file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/delegate.h"
#include "app/log_settings.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// One date formatter per process, in the current locale and zone; its pattern is set
// for each line under the lock.
std::mutex g_formatter_mu;

// Renders a time given in milliseconds since 1970 with an ICU pattern. The lock is held from
// setting the pattern to reading the result, because another thread changing the shared
// formatter's pattern in between would give this line the wrong layout.
std::u16string FormatTime(UDate when_ms, const std::u16string& pattern) {
  std::lock_guard<std::mutex> lock(g_formatter_mu);
  static icu::SimpleDateFormat* formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    // This first pattern only serves to construct the object; applyPattern replaces it before
    // anything is formatted. The locale is the default at the first call, and a later change of it
    // is not picked up.
    auto* f = new icu::SimpleDateFormat(icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss"),
                                        icu::Locale::getDefault(), status);
    return f;
  }();
  formatter->applyPattern(icu::UnicodeString(pattern.data(), int32_t(pattern.size())));
  icu::UnicodeString out;
  formatter->format(when_ms, out);
  return std::u16string(out.getBuffer(), size_t(out.length()));
}

// Appends are serialised within the process: one line at a time, found end and write
// together, so concurrent lines arrive whole.
std::mutex g_append_mu;

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::u16string::npos) {
    s.replace(pos, from.size(), to);
    // Steps past the inserted text, so a replacement that itself contains the searched text is not
    // replaced again and the loop ends.
    pos += to.size();
  }
}

constexpr ErrorSpec kErrNotText{1171, "Unknown object in value list.", "a value to log is not a text"};
constexpr ErrorSpec kErrPaddingTooWide{1171, "Padding width {width} is too large (at most {limit}).",
                                       "a padding width is beyond the limit"};
constexpr ErrorSpec kErrNotAFile{1172, "The log file is not a file reference.",
                                 "using file is not given or not a file"};
constexpr ErrorSpec kErrWrite{1172, "{reason}", "the log file cannot be opened or written"};

std::u16string OpenError(const std::string& path, int err) {
  // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
  // the name. "/tmp/a.log" gives "a.log".
  std::string name = path.substr(path.rfind('/') + 1);
  return FromUtf8("The file “" + name + "” couldn’t be opened: " + std::strerror(err) + ".");
}

// The log settings with a command's logStyle overrides applied.
LogSettings Overridden(const LogSettings& base, const Value* style) {
  // Works on a copy, so the shared settings stay as they are. A key that is absent, or whose value
  // is not a text, leaves the base setting in force.
  LogSettings s = base;
  if (!style || !style->is_record()) return s;
  auto text_of = [&](const char16_t* key, std::u16string* out) {
    const Value* v = style->record().Find(RecordKey(key));
    if (v && v->is_text()) *out = v->text();
  };
  text_of(u"logStringFormat", &s.string_format);
  text_of(u"logDateFormat", &s.date_format);
  text_of(u"logValueSeparator", &s.value_separator);
  text_of(u"logParagraphSeparator", &s.paragraph_separator);
  if (const Value* p = style->record().Find(RecordKey(u"logPaddingList"))) {
    // A given padding list replaces the base one whole, without merging. An item that is no number
    // becomes -1, which means no padding: {5, "x", 3} gives 5, -1, 3. A value that is neither list
    // nor number leaves the list empty, so no value is padded.
    s.padding_list.clear();
    if (p->is_list()) {
      for (const Value& w : p->list()) s.padding_list.push_back(w.is_number() ? int64_t(w.number()) : -1);
    } else if (p->is_number()) {
      s.padding_list.push_back(int64_t(p->number()));
    }
  }
  return s;
}

// Widths beyond this would only make the writer allocate without bound.
constexpr size_t kMaxWidth = 1 << 20;

class WriteToLogFile : public Command {
 public:
  // Gathers everything it needs from the command first, then suspends it and leaves formatting and
  // file work to the queued function. Each path through that function ends in one Fail or in
  // ResumeWithNothing, which completes the suspended command; a new early return has to do the
  // same.
  std::optional<Descriptor> PerformDefaultImplementation() override {
    // The line's time is the time the command arrived.
    UDate now = UDate(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
    std::optional<Value> values = direct_parameter() ? UnpackValue(*direct_parameter()) : std::nullopt;
    std::optional<std::string> path = argument("usingFile") ? argument("usingFile")->path() : std::nullopt;
    std::optional<Value> style;
    if (const Value* s = argument("logStyle")) style = *s;
    // The settings are fetched here, before the work is queued, and the shared pointer captured
    // below keeps them alive until the line is written.
    std::shared_ptr<const LogSettings> settings = host().delegate().log_settings();
    SuspendExecution();
    QueueWork([this, now, values = std::move(values), path = std::move(path),
               style = std::move(style), settings] {
      LogSettings s = Overridden(*settings, style ? &*style : nullptr);
      std::u16string time_text = FormatTime(now, s.date_format);
      // With no direct parameter, or a missing value, the list stays empty and the line is still
      // written, with nothing in place of <values>.
      List items;
      if (values && values->is_list()) {
        items = values->list();
      } else if (values && !values->is_missing()) {
        items.push_back(*values);  // a single value is a list of one
      }
      std::u16string joined;
      for (size_t i = 0; i < items.size(); ++i) {
        const Value& v = items[i];
        // One value that is not a text refuses the whole line. The file is opened only after all
        // values have passed, so a refused line leaves no partial output.
        if (!v.is_text()) return Fail(kErrNotText);
        std::u16string t = v.text();
        // A negative width leaves its value as it is, like a value beyond the list.
        if (i < s.padding_list.size() && s.padding_list[i] >= 0) {
          size_t w = size_t(s.padding_list[i]);
          // Widths count UTF-16 units: with width 4, "abcdef" becomes "abcd" and "ab" gains two
          // blanks. The limit is tested only when the text is not longer than the width, since
          // cutting allocates nothing.
          if (t.size() > w) t.resize(w);
          else if (w > kMaxWidth)
            return Fail(kErrPaddingTooWide, w, kMaxWidth);
          else t.append(w - t.size(), u' ');
        }
        if (i > 0) joined += s.value_separator;
        joined += t;
      }
      std::u16string line = s.string_format;
      // The time goes in before the values, so a logged text that happens to contain "<time>"
      // stays as the caller wrote it.
      ReplaceAll(line, u"<time>", time_text);
      ReplaceAll(line, u"<values>", joined);
      line += s.paragraph_separator;
      if (!path) return Fail(kErrNotAFile);
      std::string bytes = ToUtf8(line);
      std::lock_guard<std::mutex> lock(g_append_mu);
      // O_APPEND places each write at the current end of the file, also when another process is
      // appending to it. A file that does not exist is created, with the umask applied to mode
      // 0666.
      int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) return Fail(kErrWrite, OpenError(*path, errno));
      size_t off = 0;
      while (off < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from the offset reached; a
        // call interrupted by a signal is simply repeated.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
          if (errno == EINTR) continue;
          // Kept before close, which may overwrite errno.
          int e = errno;
          ::close(fd);
          return Fail(kErrWrite, OpenError(*path, e));
        }
        off += size_t(n);
      }
      ::close(fd);
      ResumeWithNothing();
    });
    // No result yet: the reply comes from the queued work.
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Command> MakeWriteToLogFile() { return std::make_shared<WriteToLogFile>(); }

std::vector<ErrorSpec> WriteToLogFileErrors() {
  return {kErrNotText, kErrPaddingTooWide, kErrNotAFile, kErrWrite};
}

}  // namespace tovrin
