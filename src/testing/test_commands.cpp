// Commands that exist only in test builds: probes for the round trip and for concurrency.
// This folder is compiled into the test build alone.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/file_copy.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// Hands its direct parameter back unchanged: the round-trip probe of the tests.
class EchoForTests : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    if (!direct_parameter()) return std::nullopt;
    SuspendExecution();
    QueueWork([this] { ResumeWithValue(std::move(*mutable_direct_parameter())); });
    return std::nullopt;
  }
};

// Sleeps for its direct parameter in milliseconds, then answers it (tests of concurrency).
// It sleeps in slices and stops early when its requester goes away, as long work does.
class SleepForTests : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    const Value* d = direct_parameter();
    int ms = d && d->is_number() ? int(d->number()) : 0;
    SuspendExecution();
    QueueWork([this, ms] {
      for (int left = std::clamp(ms, 0, 600000); left > 0; left -= 5) {
        if (CancelRequested()) return FailCancelled();
        ::usleep(useconds_t(std::min(left, 5)) * 1000);
      }
      ResumeWithValue(Value::Int(ms));
    });
    return std::nullopt;
  }
};

// Makes every regular file's copy wait this many milliseconds once its destination is
// open, before any byte is copied (0: no more waiting), so that a test can kill the
// daemon in the middle of a copy.
class HoldFileCopiesForTests : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    const Value* d = direct_parameter();
    int ms = std::clamp(d && d->is_number() ? int(d->number()) : 0, 0, 600000);
    if (ms == 0) {
      SetCopyFileHookForTests(nullptr);
    } else {
      SetCopyFileHookForTests([ms](const std::string&) {
        ::usleep(useconds_t(ms) * 1000);
        return 0;
      });
    }
    return Descriptor::Long(ms);
  }
};

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVREchoForTests",
      .term = "echo for tests",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Echo"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true},
      .result = "the direct parameter, unchanged",
      .help = "Test builds only: answers its direct parameter unchanged.",
      .make = MakeCommand<EchoForTests>,
      .test_only = true,
  });
  d.AddCommand({
      .class_name = "TVRSleepForTests",
      .term = "sleep for tests",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Slep"),
      .has_direct = true,
      .direct = {.type = ArgType::kInteger, .optional = true},
      .result = "the milliseconds slept",
      .help = "Test builds only: sleeps on a worker for the given milliseconds.",
      .make = MakeCommand<SleepForTests>,
      .test_only = true,
  });
  d.AddCommand({
      .class_name = "TVRHoldFileCopiesForTests",
      .term = "hold file copies for tests",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Hold"),
      .has_direct = true,
      .direct = {.type = ArgType::kInteger, .optional = true},
      .result = "the milliseconds each file copy now waits",
      .help = "Test builds only: every regular file's copy waits this long once its "
              "destination is open (0: not at all).",
      .make = MakeCommand<HoldFileCopiesForTests>,
      .test_only = true,
  });
});

}  // namespace
}  // namespace tovrin
