#pragma once
// Runs commands through the real frame: the event is built from the dictionary with
// descriptor arguments, dispatched on a main loop (this thread), its work runs on the
// worker pool, and the reply comes back as the caller would see it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/glib_host.h"
#include "scripting/dispatch.h"
#include "scripting/pack.h"
#include "scripting/value.h"

namespace tovrin::testing {

using Args = std::vector<std::pair<std::string, Descriptor>>;

// The real host of the process, with one thing a test may fake: after UseFakeClock(), the
// main-loop timers (the idle-quit timer among them) keep their deadlines on a clock that
// moves only in Advance(), so a timer test says exactly when a timer fires instead of
// sleeping and allowing for slack.
class TestHost : public GlibHost {
 public:
  void UseFakeClock() { fake_clock_ = true; }
  // Moves the fake clock on by ms, running each timer that falls due on the way, in order
  // of its deadline (a repeating timer again at each interval while it returns true).
  void Advance(unsigned ms);
  // Runs what is queued for the main thread now (timer requests handed over by work that
  // has ended) without waiting for anything more.
  void Drain();
  // Timers pending on the fake clock.
  size_t fake_timers() const { return timers_.size(); }

  unsigned AddTimeout(unsigned ms, std::function<bool()> fn) override;
  void RemoveTimeout(unsigned id) override;

 private:
  struct FakeTimer {
    uint64_t due;
    unsigned interval;
    std::function<bool()> fn;
  };
  bool fake_clock_ = false;
  uint64_t now_ = 0;
  unsigned next_id_ = 1u << 30;  // apart from GLib's source ids
  std::map<unsigned, FakeTimer> timers_;
};

class Harness {
 public:
  Harness();
  ~Harness();

  // Runs a command by class name; fails the test if no reply comes within timeout_ms.
  Reply Run(std::string_view class_name, std::optional<Descriptor> direct = std::nullopt,
            const Args& args = {}, int timeout_ms = 60000);
  // The same with an event built by hand (unknown codes, raw parameters).
  Reply RunEvent(Event ev, int timeout_ms = 60000);
  // Application properties by path ("quitWhenIdle", "progWin.progMessage").
  Reply Get(std::string_view path);
  Reply Set(std::string_view path, const Descriptor& value);

  TestHost& host() { return *host_; }

 private:
  GMainContext* context_;
  std::unique_ptr<TestHost> host_;
};

// ---- building arguments
Descriptor D(const Value& v);                        // packed by the real packing rules
Descriptor Text(std::string_view utf8);              // 'utxt'
Descriptor Int(int32_t v);                           // 'long'
Descriptor Real(double v);                           // 'doub'
Descriptor Bool(bool v);                             // 'true' / 'fals'
Descriptor Enum(FourCC code);                        // 'enum'
Descriptor FileArg(const std::string& path);         // 'furl'
Descriptor ListOf(std::vector<Descriptor> items);    // 'list'
// A record with user fields given as label/value pairs ("«xxxx»" labels are keywords).
Descriptor RecordOf(std::vector<std::pair<std::string, Value>> entries);

// ---- reading replies
// The unpacked result; fails the test when the reply is an error or has no result.
Value ResultOf(const Reply& r);
std::string ErrorText(const Reply& r);  // UTF-8 message

// "error N: message", or the value in the value syntax; for failure messages and for
// comparing whole results in one line.
std::string Describe(const Reply& r);
// An expected value written in the value syntax, formatted the way Describe formats a
// result ("unparsable expectation: …" when the text is not a value).
std::string Canonical(std::string_view syntax);

#define EXPECT_TOVRIN_ERROR(reply, number, message)                     \
  do {                                                                  \
    const ::tovrin::Reply& r_ = (reply);                                \
    EXPECT_EQ(r_.error_number, (number)) << ::tovrin::testing::Describe(r_); \
    EXPECT_EQ(::tovrin::testing::ErrorText(r_), (message));             \
  } while (0)

// A fresh temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes a file (creating folders on the way) and returns its path.
  std::string Write(std::string_view name, std::string_view contents) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace tovrin::testing
