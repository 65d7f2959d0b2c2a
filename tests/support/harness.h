#pragma once
// Runs commands through the real frame: the event is built from the dictionary with
// descriptor arguments, dispatched on a main loop (this thread), its work runs on the
// worker pool, and the reply comes back as the caller would see it.
#include <gtest/gtest.h>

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

class Harness {
 public:
  Harness();
  ~Harness();

  // Runs a command by class name; fails the test if no reply comes within timeout_ms.
  Reply Run(std::string_view class_name, std::optional<Descriptor> direct = std::nullopt,
            const Args& args = {}, int timeout_ms = 60000);
  // The same with an event built by hand (unknown codes, raw parameters).
  Reply RunEvent(const Event& ev, int timeout_ms = 60000);
  // Application properties by path ("quitWhenIdle", "progWin.progMessage").
  Reply Get(std::string_view path);
  Reply Set(std::string_view path, const Descriptor& value);

  GlibHost& host() { return *host_; }

 private:
  GMainContext* context_;
  std::unique_ptr<GlibHost> host_;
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
