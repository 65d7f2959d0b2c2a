/*
 * Checks the text of a progress line, and when a bar writes or erases it. FormatProgressLine is
 * tried on plain numbers. ProgressBar writes into a pipe and reads its time from a variable, so
 * the exact bytes can be compared without waiting.
 */
#include "cli/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tovrin::cli {
namespace {

using Unit = Progress::Unit;

// A rate or total of -1 means unknown. Time left is rounded up: 116 MiB remain at 50 MiB/s, which
// is 2.32 seconds, shown as 0:03.
TEST(ProgressLine, SaysWhatIsDoneTheRateAndTheTimeLeft) {
  struct Case {
    const char* name;
    Progress p;
    double rate;
    int width;
    const char* line;
  } cases[] = {
      {"bytes of a total", {Unit::kBytes, 84 << 20, 200 << 20, {}}, 50 << 20, 100,
       "copy   42% [==========>             ] 84.0 MiB of 200 MiB  50.0 MiB/s  0:03 left"},
      {"rate not known yet", {Unit::kBytes, 512, 2048, {}}, -1, 100,
       "copy   25% [======>                 ] 512 B of 2.00 KiB"},
      {"hours left", {Unit::kBytes, 0, int64_t(10) << 30, {}}, 1 << 20, 100,
       "copy    0% [>                       ] 0 B of 10.0 GiB  1.00 MiB/s  2:50:40 left"},
      {"items without a total", {Unit::kItems, 1234567, -1, {}}, 4100.4, 100,
       "copy  1,234,567 items  4,100 items/s"},
      {"one item", {Unit::kItems, 1, -1, {}}, -1, 100, "copy  1 item"},
      {"an empty total is complete", {Unit::kBytes, 0, 0, {}}, -1, 60,
       "copy  100% [========================] 0 B of 0 B"},
      {"a narrow line shortens the bar", {Unit::kBytes, 1 << 20, 2 << 20, {}}, -1, 40,
       "copy   50% [==>  ] 1.00 MiB of 2.00 MiB"},
      {"narrower still: no bar, no label, no time left", {Unit::kBytes, 1 << 20, 2 << 20, {}}, 1 << 20, 40,
       " 50%  1.00 MiB of 2.00 MiB  1.00 MiB/s"},
  };
  for (const auto& c : cases) {
    std::string line = FormatProgressLine("copy", c.p, c.rate, c.width);
    EXPECT_EQ(line, c.line) << c.name;
    // The line stays below the width, so the last column remains free.
    EXPECT_LT(int(line.size()), c.width) << c.name;
  }
}

TEST(ProgressBar, WaitsBeforeDrawingAndErasesWhatItDrew) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int64_t now = 1000;
  {
    // The inner block ends the bar's life before the pipe is read, since its end writes the
    // erasing sequence. Drawing waits for 250 on the clock: nothing at 100, a line at 500.
    ProgressBar bar(p[1], true, "walk", 250, [&] { return now; });
    now += 100;
    bar.Update({Unit::kItems, 10, -1, {}});
    EXPECT_FALSE(bar.drawn());  // a quick command shows nothing
    now += 400;
    bar.Update({Unit::kItems, 60, -1, {}});
    EXPECT_TRUE(bar.drawn());
  }
  ::close(p[1]);
  std::string got;
  char buf[512];
  // Ends at zero, which read returns because the writing end is closed by now.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(p[0]);
  // 60 items in half a second since the start.
  EXPECT_EQ(got, "\rwalk  60 items  120 items/s\033[K\r\033[K");
}

}  // namespace
}  // namespace tovrin::cli
