/*
 * Runs scripting commands through the real dispatcher inside a test and turns the replies into
 * values or text that assertions can compare. A Harness makes its own GMainContext the thread
 * default and builds the host under it. Commands, property reads and property writes all end in
 * RunEvent, which dispatches an event and waits through the host until the reply callback has
 * filled a shared slot. The host's timers go to GLib, or into a map that Advance works through
 * once the fake clock is on.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::testing {

// A fake timer added at time 200 with ms 50 is due at 250 and, if it repeats, again at 300.
unsigned TestHost::AddTimeout(unsigned ms, std::function<bool()> fn) {
  if (!fake_clock_) return GlibHost::AddTimeout(ms, std::move(fn));
  unsigned id = next_id_++;
  timers_.emplace(id, FakeTimer{now_ + ms, ms, std::move(fn)});
  return id;
}

// An id that is not in the fake map goes to GLib, so a timer added before UseFakeClock can still
// be removed.
void TestHost::RemoveTimeout(unsigned id) {
  if (timers_.erase(id) == 0) GlibHost::RemoveTimeout(id);
}

void TestHost::Advance(unsigned ms) {
  const uint64_t until = now_ + ms;
  for (;;) {
    // Queued work may add or remove timers, so it runs before each choice of the next one.
    Drain();
    auto next = timers_.end();
    // The map is ordered by id, not deadline, hence the full search; on equal deadlines the lower
    // id, added first, wins.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due))
        next = it;
    if (next == timers_.end()) break;
    // The clock stands at the deadline while the callback runs. In Advance(100), a timer due at 30
    // that adds one of 50 ms makes it due at 80, so it still fires in this call.
    now_ = next->second.due;
    const unsigned id = next->first;
    // The timer may remove itself, or add others, while it runs.
    std::function<bool()> fn = next->second.fn;
    bool again = fn();
    auto still = timers_.find(id);
    if (still == timers_.end()) continue;
    // The next deadline lies at least 1 ms ahead; with an interval of 0 the timer would stay due
    // and the loop would not end.
    if (again)
      still->second.due = now_ + std::max(1u, still->second.interval);
    else
      timers_.erase(still);
  }
  now_ = until;
  Drain();
}

void TestHost::Drain() {
  while (g_main_context_iteration(context(), FALSE)) {
  }
}

Harness::Harness() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
  host_ = std::make_unique<TestHost>();
}

// The host goes while its context is still alive, and the pop must happen on the thread that did
// the push.
Harness::~Harness() {
  host_.reset();
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

Reply Harness::RunEvent(Event ev, int timeout_ms) {
  // The callback shares ownership of the slot and the mutex because a reply may come after the
  // timeout, when this call has returned.
  auto reply = std::make_shared<std::optional<Reply>>();
  auto mu = std::make_shared<std::mutex>();
  // A reply from a worker wakes the loop below, so that it is seen when it comes (how
  // soon work stops after a cancellation is measured by it).
  std::shared_ptr<GMainContext> context(g_main_context_ref(context_), g_main_context_unref);
  DispatchEvent(std::move(ev), *host_, [reply, mu, context](Reply r) {
    {
      std::lock_guard<std::mutex> lock(*mu);
      *reply = std::move(r);
    }
    g_main_context_wakeup(context.get());
  });
  bool got = host_->RunUntil(
      [&] {
        std::lock_guard<std::mutex> lock(*mu);
        return reply->has_value();
      },
      timeout_ms);
  if (!got) {
    ADD_FAILURE() << "no reply within " << timeout_ms << " ms";
    return Reply::Error(-1712, u"timed out");
  }
  std::lock_guard<std::mutex> lock(*mu);
  return std::move(**reply);
}

Reply Harness::Run(std::string_view class_name, std::optional<Descriptor> direct, const Args& args,
                   int timeout_ms) {
  const CommandSpec* spec = Dictionary::Get().FindByClass(class_name);
  if (!spec) {
    ADD_FAILURE() << "no command " << class_name << " in the dictionary";
    return Reply::Error(-1708, u"unknown command");
  }
  // An unknown argument name fails the test, but the event is still sent.
  for (const auto& [key, d] : args) {
    bool known = false;
    for (const auto& a : spec->args) known = known || key == a.key;
    if (!known) ADD_FAILURE() << class_name << " has no argument " << key;
  }
  return RunEvent(MakeCommandEvent(*spec, std::move(direct), args), timeout_ms);
}

Reply Harness::Get(std::string_view path) {
  Status err;
  auto spec = ParsePropertyPath(path, &err);
  if (!spec) return Reply::Error(err);
  return RunEvent(MakeGetEvent(*spec));
}

Reply Harness::Set(std::string_view path, const Descriptor& value) {
  Status err;
  auto spec = ParsePropertyPath(path, &err);
  if (!spec) return Reply::Error(err);
  return RunEvent(MakeSetEvent(*spec, value));
}

Descriptor D(const Value& v) { return MakeDescriptor(v).value_or(Descriptor()); }
Descriptor Text(std::string_view utf8) { return Descriptor::Text(FromUtf8(utf8)); }
Descriptor Int(int32_t v) { return Descriptor::Long(v); }
Descriptor Real(double v) { return Descriptor::Double(v); }
Descriptor Bool(bool v) { return Descriptor::Boolean(v); }
Descriptor Enum(FourCC c) { return Descriptor::TypeCode(code::kEnum, c); }
Descriptor FileArg(const std::string& path) { return D(Value::FileAtPath(path)); }
Descriptor ListOf(std::vector<Descriptor> items) {
  Descriptor l = Descriptor::List();
  for (auto& i : items) l.Append(std::move(i));
  return l;
}
Descriptor RecordOf(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.Set(RecordKey(FromUtf8(k)), std::move(v));
  return MakeDescriptorForDictionary(r);
}

// Each failure is recorded and gives an empty Value, so the test runs on.
Value ResultOf(const Reply& r) {
  if (r.is_error()) {
    ADD_FAILURE() << "expected a result, got error " << r.error_number << ": "
                  << ToUtf8(r.error_message);
    return Value();
  }
  if (!r.result) {
    ADD_FAILURE() << "expected a result, got none";
    return Value();
  }
  auto v = Unpack(*r.result);
  if (!v) {
    ADD_FAILURE() << "result does not unpack";
    return Value();
  }
  return *v;
}

std::string ErrorText(const Reply& r) { return ToUtf8(r.error_message); }

std::string Describe(const Reply& r) {
  if (r.is_error()) return "error " + std::to_string(r.error_number) + ": " + ToUtf8(r.error_message);
  if (!r.result) return "no result";
  auto v = Unpack(*r.result);
  return v ? FormatValue(*v) : "(result does not unpack)";
}

// Parsing and formatting again lets different spellings of one value compare equal.
std::string Canonical(std::string_view syntax) {
  std::string error;
  auto v = ParseValue(syntax, "/", &error);
  return v ? FormatValue(*v) : "unparsable expectation: " + error;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
  char* p = ::mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first so that read-only fixtures are removed too.
  std::filesystem::path root(path_);
  // A folder is visited before the walk enters it, so the chmod comes in time to make it readable.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links and would change a target outside the folder.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(root, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view contents) const {
  std::string p = *this / name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(contents.data(), std::streamsize(contents.size()));
  return p;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tovrin::testing
