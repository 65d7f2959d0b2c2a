// The application shell's test-only command: the About window on demand. Linked into the
// test programs alone, like the probes one folder up.
#include "app/shell/about.h"
#include "scripting/dictionary.h"

namespace tovrin::shell {
namespace {

class ShowAboutForTests : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    SuspendExecution();
    auto self = shared_from_this();
    ShowAboutPanel([self](bool shown) {
      if (shown) {
        self->ResumeWithNothing();
      } else {
        self->Fail(errors::kNoDisplay, "the About window cannot be shown");
      }
    });
    return std::nullopt;
  }
};

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRShowAboutForTests",
      .term = "show about for tests",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("AbTs"),
      .result = "nothing, once the About window is on screen",
      .help = "Test builds only: opens the About window as the status menu's About item does.",
      .make = MakeCommand<ShowAboutForTests>,
      .needs_display = true,
      .test_only = true,
      .errors = {errors::kNoDisplay},
  });
});

}  // namespace
}  // namespace tovrin::shell
