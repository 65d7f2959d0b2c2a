// Dictionary rows of the application itself: its properties.
#include "app/delegate.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// The getter and setter work on the delegate's live flag; the saved copy is only written here, not
// read.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddProperty({
      .name = "quitWhenIdle",
      .code = FourCCOf("Qidl"),
      .type = ArgType::kBoolean,
      .get = [](Host& h, int) -> std::optional<Value> {
        return Value::Boolean(h.delegate().quit_when_idle());
      },
      .set = [](Host& h, int, const Value& v) {
        // Without an installed store SaveSetting does nothing, and the change lasts only as long
        // as the process.
        h.delegate().SaveSetting("quitWhenIdle", Value::Boolean(v.truth()));
        // Changes the flag alone: StartQuitTimer and InvalidateQuitTimer test it when they are
        // next called.
        h.delegate().set_quit_when_idle(v.truth());
        return Status::Ok();
      },
      .help = "Whether the application quits 60 seconds after the most recent command. "
              "Switching it on starts nothing until the next command; switching it off "
              "leaves a pending timer to fire.",
  });
});

}  // namespace
}  // namespace tovrin
