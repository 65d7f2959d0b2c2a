// The errors a row lists are the errors its command may give: in the test programs the frame
// refuses, fatally, a reply with a number the row does not list (so the lists in --help
// and the docs cannot go stale), and a message raised with the wrong number of parts.
#include <gtest/gtest.h>

#include "scripting/dictionary.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

constexpr ErrorSpec kListed{1901, "Listed {what}.", "the test asks for it"};
constexpr ErrorSpec kUnlisted{1902, "Not listed.", "the test asks for it"};

// Fails with the error it is given, before suspending or from its work.
class Raises : public Command {
 public:
  Raises(Status s, bool suspend) : s_(std::move(s)), suspend_(suspend) {}
  std::optional<Descriptor> PerformDefaultImplementation() override {
    if (!suspend_) {
      Fail(s_);
      return std::nullopt;
    }
    SuspendExecution();
    QueueWork([this] { Fail(s_); });
    return std::nullopt;
  }

 private:
  Status s_;
  bool suspend_;
};

Reply RunRaising(const CommandSpec& spec, const Status& e, bool suspend) {
  Harness h;
  std::optional<Reply> got;
  std::mutex mu;
  RunCommand(std::make_shared<Raises>(e, suspend), &spec, std::nullopt, {}, h.host(), [&](Reply r) {
    std::lock_guard<std::mutex> l(mu);
    got = std::move(r);
  });
  h.host().RunUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return got.has_value();
  }, 5000);
  return got.value_or(Reply::Error(-1, u"no reply"));
}

TEST(RowErrors, AListedErrorAnswersWithItsMessage) {
  CommandSpec spec{.class_name = "TVRRaisesForTests", .errors = {kListed}};
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "from its work" : "before suspending");
    EXPECT_TOVRIN_ERROR(RunRaising(spec, Error(kListed, "error"), suspend), 1901, "Listed error.");
  }
}

TEST(RowErrorsDeathTest, AnUnlistedErrorIsFatalInTheTests) {
  CommandSpec spec{.class_name = "TVRRaisesForTests", .errors = {kListed}};
  EXPECT_DEATH(RunRaising(spec, Error(kUnlisted), false), "TVRRaisesForTests gives error 1902, which its row does not list");
  EXPECT_DEATH(RunRaising(spec, Error(kUnlisted), true), "TVRRaisesForTests gives error 1902");
  // The number alone is not enough: the wording must be one the row lists.
  EXPECT_DEATH(RunRaising(spec, Status::Error(1901, "Listed, but worded otherwise."), false),
               "gives error 1901 in a wording its row does not list: Listed, but worded otherwise.");
  // A row that lists nothing of its own allows the frame's errors only.
  CommandSpec none{.class_name = "TVRRaisesForTests"};
  EXPECT_DEATH(RunRaising(none, Error(kListed, "error"), false), "gives error 1901");
  EXPECT_EQ(RunRaising(none, Error(errors::kCancelled), false).error_number, -128);
  // A command that passes on what it runs is not held to its list.
  CommandSpec passes{.class_name = "TVRRaisesForTests", .errors = {kListed}, .passes_on_errors = true};
  EXPECT_EQ(RunRaising(passes, Error(kUnlisted), false).error_number, 1902);
}

TEST(RowErrors, AMessageFitsTheTemplateItCameFrom) {
  struct Case {
    const char* message_template;
    const char16_t* message;
    bool fits;
  } cases[] = {
      {"Direct parameter is not a list.", u"Direct parameter is not a list.", true},
      {"Direct parameter is not a list.", u"Direct parameter is not a list", false},
      {"{reason}", u"", true},
      {"{reason}", u"anything at all", true},
      {"Can’t make {value} into type {type}.", u"Can’t make {1, 2} into type integer.", true},
      {"Can’t make {value} into type {type}.", u"Can’t make  into type .", true},
      {"Can’t make {value} into type {type}.", u"Can’t make x into integer.", false},
      {"Unable to read the file: {reason}", u"Unable to read the file: gone", true},
      {"Unable to read the file: {reason}", u"Unable to open the file: gone", false},
      {"{a}, {b}", u"x, y, z", true},
      {"{a}ab{b}ba", u"aba", false},  // the prefix and the suffix may not overlap
      {"format is {{a, b}}.", u"format is {a, b}.", true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(MessageFitsTemplate(k.message, k.message_template), k.fits)
        << k.message_template << " / " << ToUtf8(k.message);
}

TEST(RowErrorsDeathTest, PartsMustMatchThePlaceholders) {
  EXPECT_DEATH(Error(kListed), "raised with 0 parts for 1 placeholders");
  EXPECT_DEATH(Error(kUnlisted, "extra"), "raised with 1 parts for 0 placeholders");
}

}  // namespace
}  // namespace tovrin::testing
