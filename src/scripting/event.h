#pragma once
// What travels between a caller and the application, at the level of descriptors: an
// event in, a reply out. The wire codec and the dispatcher both speak these; neither
// needs the other to do so.
#include <functional>
#include <optional>
#include <string>

#include "scripting/descriptor.h"
#include "scripting/fourcc.h"
#include "scripting/status.h"

namespace tovrin {

namespace event {
inline constexpr FourCC kCoreSuite = FourCCOf("core"), kGetData = FourCCOf("getd"),
                        kSetData = FourCCOf("setd");
inline constexpr FourCC kAppSuite = FourCCOf("aevt"), kQuit = FourCCOf("quit");
// Our own commands' event class.
inline constexpr FourCC kTovrinSuite = FourCCOf("Tovr");
}  // namespace event

struct Event {
  FourCC event_class = 0;
  FourCC event_id = 0;
  // Keyword parameters; '----' is the direct parameter.
  Descriptor params = Descriptor::Record();
  // Event attributes: 'disp' the caller's DISPLAY, 'xaut' its XAUTHORITY (texts).
  Descriptor attributes = Descriptor::Record();
};

struct Reply {
  std::optional<Descriptor> result;  // nothing: the command has no value
  int error_number = 0;
  std::u16string error_message;

  bool is_error() const { return error_number != 0; }
  static Reply Error(int n, std::u16string m) { return Reply{std::nullopt, n, std::move(m)}; }
  static Reply Error(const Status& s) { return Error(s.number, s.message); }
  static Reply Result(std::optional<Descriptor> d) { return Reply{std::move(d), 0, {}}; }
};

using ReplyFn = std::function<void(Reply)>;

}  // namespace tovrin
