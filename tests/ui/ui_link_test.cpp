// The daemon's link to tovrin-ui: starting on first need, the missing display, the
// helper's death and restart, answers that arrive later on the loop.
#include "ui/ui_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/harness.h"
#include "scripting/text.h"
#include "support/xvfb.h"
#include "ui/ui_protocol.h"

namespace tovrin::ui {
namespace {

using testing::Harness;
using testing::Xvfb;

int32_t PidOf(const Reply& r) {
  if (r.is_error() || !r.result) return -1;
  return r.result->ScalarAs<int32_t>().value_or(-1);
}

TEST(UiLinkTest, WithoutDisplayEveryRequestAnswers5100) {
  Harness h;
  UiLink& link = UiLink::Get();
  link.Stop();
  Reply r = link.Call(kPing, Descriptor::Record());
  EXPECT_EQ(r.error_number, kNoDisplayError);
  EXPECT_EQ(ToUtf8(r.error_message), "No display is available: DISPLAY is not set.");
  EXPECT_FALSE(link.running());

  // A display that cannot be opened: the helper says why, then ends.
  ScopedRequestEnvironment env(RequestEnvironment{":4093", ""});
  r = link.Call(kPing, Descriptor::Record(), 10000);
  EXPECT_EQ(r.error_number, kNoDisplayError);
  EXPECT_EQ(ToUtf8(r.error_message), "No display is available: cannot open display “:4093”.");
  EXPECT_TRUE(h.host().RunUntil([&] { return !link.running(); }, 5000));
}

TEST(UiLinkTest, StartsOnFirstNeedAndAgainAfterDying) {
  if (!Xvfb::Available()) GTEST_SKIP() << "Xvfb and the X tools are not installed";
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Harness h;
  UiLink& link = UiLink::Get();
  link.Stop();
  int starts = 0;
  static bool hooked = false;
  static int* counter = nullptr;
  counter = &starts;
  if (!hooked) {
    link.OnStart([] { ++*counter; });
    hooked = true;
  }
  ScopedRequestEnvironment env(RequestEnvironment{x.display(), ""});
  int32_t first = PidOf(link.Call(kPing, Descriptor::Record(), 10000));
  ASSERT_GT(first, 0);
  EXPECT_EQ(first, link.helper_pid());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(PidOf(link.Call(kPing, Descriptor::Record())), first) << "one helper serves every request";

  // An answer wanted later arrives on the loop; a death fails it with 5100.
  bool answered = false;
  link.Request(kPing, Descriptor::Record(), [&](Reply r) {
    answered = true;
    EXPECT_EQ(PidOf(r), first);
  });
  EXPECT_TRUE(h.host().RunUntil([&] { return answered; }, 5000));

  ::kill(first, SIGKILL);
  EXPECT_TRUE(h.host().RunUntil([&] { return !link.running(); }, 5000));
  int32_t second = PidOf(link.Call(kPing, Descriptor::Record(), 10000));
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(starts, 2) << "the start hooks re-create the windows of a new helper";

  // An unknown request gets a numbered error, not silence.
  Reply r = link.Call(FourCCOf("zzzz"), Descriptor::Record());
  EXPECT_EQ(r.error_number, -1708);
  link.Stop();
}

}  // namespace
}  // namespace tovrin::ui
