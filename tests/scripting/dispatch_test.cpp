/*
 * Checks how a command gets from an event or a direct call to its reply, and what is answered when
 * a step fails. Most tests go through the harness by command name, while others hand RunCommand
 * small Command subclasses that suspend, queue work and answer from there. Such an answer arrives
 * later through a callback, so the test runs the host's loop until the reply is in or a time limit
 * passes. The idle-quit tests use a fake clock that they move by hand. The rest covers the wire
 * format's limits and the conversion of list arguments.
 */
#include <gtest/gtest.h>

#include "scripting/wire.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

TEST(Dispatch, UnknownEventAndWrongArgumentKinds) {
  Harness h;
  Event ev;
  ev.event_class = FourCCOf("Tovr");
  ev.event_id = FourCCOf("????");
  Reply r = h.RunEvent(ev);
  EXPECT_EQ(r.error_number, -1708) << Describe(r);

  // A declared list of files given a number: the scripting layer refuses it.
  Reply bad = h.Run("TVRTestForEquality", Int(3));
  EXPECT_TOVRIN_ERROR(bad, -1700, "Can’t make 3 into type list of file.");
}

TEST(Dispatch, QuitWhenIdlePropertyReadsAndWrites) {
  Harness h;
  EXPECT_FALSE(ResultOf(h.Get("quitWhenIdle")).boolean());
  Reply s = h.Set("quitWhenIdle", Bool(true));
  EXPECT_FALSE(s.is_error()) << Describe(s);
  EXPECT_TRUE(ResultOf(h.Get("quitWhenIdle")).boolean());
  EXPECT_FALSE(h.host().delegate().quit_timer_pending()) << "setting it starts nothing";
  // An unknown property is an error reply with its own number, -1728, and not an empty result.
  EXPECT_EQ(h.Get("noSuchProperty").error_number, -1728);
}

TEST(IdleQuit, EveryCommandRestartsTheTimerAndItFires) {
  Harness h;
  h.host().UseFakeClock();
  bool terminated = false;
  h.host().on_terminate = [&] { terminated = true; };
  AppDelegate& app = h.host().delegate();
  app.set_quit_interval_ms_for_tests(300);
  app.set_quit_when_idle(true);
  TempDir dir;
  std::string f = dir.Write("a", "x");
  // Draining after the command lets work it left on the loop run before the test looks at the
  // timer or moves the clock.
  auto command = [&] {
    h.Run("TVRTestForEquality", ListOf({FileArg(f), FileArg(f)}));
    h.host().Drain();
  };
  command();
  EXPECT_TRUE(app.quit_timer_pending());
  // Commands 200 ms apart keep pushing the deadline out.
  for (int i = 0; i < 3; ++i) {
    h.host().Advance(200);
    EXPECT_FALSE(terminated) << "fired although a command came " << i;
    command();
  }
  EXPECT_EQ(h.host().fake_timers(), 1u) << "a restart replaces the pending timer";
  h.host().Advance(299);
  EXPECT_FALSE(terminated) << "fired before the interval had passed";
  h.host().Advance(1);
  EXPECT_TRUE(h.host().RunUntil([&] { return terminated; }, 2000));
}

TEST(IdleQuit, SwitchedOffLeavesThePendingTimer) {
  Harness h;
  h.host().UseFakeClock();
  bool terminated = false;
  h.host().on_terminate = [&] { terminated = true; };
  AppDelegate& app = h.host().delegate();
  app.set_quit_interval_ms_for_tests(200);
  app.set_quit_when_idle(true);
  // The timer starts at 0 with a deadline of 200, and the property is switched off right after.
  // The command at 100 would move the deadline to 300 if it restarted the timer, so firing at 200
  // shows that it did not.
  app.StartQuitTimer();
  h.Set("quitWhenIdle", Bool(false));
  TempDir dir;
  std::string f = dir.Write("a", "x");
  h.host().Advance(100);
  h.Run("TVRTestForEquality", ListOf({FileArg(f), FileArg(f)}));  // neither cancels nor replaces
  h.host().Advance(100);
  EXPECT_TRUE(h.host().RunUntil([&] { return terminated; }, 2000)) << "the first deadline stands";
}

// Reading a key the command's row does not declare is a programming error that a test
// build stops at, so every key the code reads is one the client and the docs offer.
class ReadsAnUndeclaredKey : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    // Both branches return a value, so the read of the key is the only thing that can stop this
    // command.
    return argument("noSuchKey") ? Descriptor::Long(1) : Descriptor::Long(0);
  }
};

TEST(FrameDeathTest, AnUndeclaredArgumentKeyIsRefused) {
  // The threadsafe style runs the test binary anew for the child process instead of going on from
  // a bare fork, which matters once a process has threads. The harness is built inside the death
  // statement so that it exists only in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRTestForEquality");
  ASSERT_NE(spec, nullptr);
  EXPECT_DEATH(
      {
        Harness h;
        RunCommand(std::make_shared<ReadsAnUndeclaredKey>(), spec, std::nullopt, {}, h.host(),
                   [](Reply) {});
      },
      "TVRTestForEquality reads the undeclared argument \"noSuchKey\"");
}

// An event is built only from declared keys; any other is the caller's error.
TEST(Dispatch, EventsAreBuiltOnlyFromDeclaredKeys) {
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRTestForEquality");
  ASSERT_NE(spec, nullptr);
  Status error;
  // An undeclared key yields an empty optional and fills in error, so a caller has to test the
  // result before using the event.
  EXPECT_FALSE(BuildCommandEvent(*spec, std::nullopt, {{"noSuchKey", Int(1)}}, &error));
  EXPECT_EQ(error.number, -1701);
  EXPECT_EQ(ToUtf8(error.message), "TVRTestForEquality has no argument “noSuchKey”.");
}

// Resuming twice is a caught programming error: the first reply stands.
class ResumesTwice : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    // Suspending comes before queueing, because the work may run at once and must find the command
    // already suspended. The nullopt returned below is then not the answer, which comes from the
    // resume call.
    SuspendExecution();
    QueueWork([this] {
      ResumeWithValue(Value::Int(1));
      ResumeWithValue(Value::Int(2));
    });
    return std::nullopt;
  }
};

TEST(Frame, SecondResumeIsDropped) {
  Harness h;
  // The counter belongs to the class and not to one command, so the test compares it with its
  // earlier value instead of with 1.
  long before = Command::double_resume_count();
  std::optional<Reply> got;
  int replies = 0;
  auto cmd = std::make_shared<ResumesTwice>();
  RunCommand(cmd, nullptr, std::nullopt, {}, h.host(), [&](Reply r) {
    ++replies;
    got = std::move(r);
  });
  // Waiting for the pool lets both resume calls finish before the replies are counted. Otherwise
  // the first reply could end the wait while the second call was still to come.
  h.host().pool().WaitIdle();
  h.host().RunUntil([&] { return got.has_value(); }, 2000);
  ASSERT_TRUE(got);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(Unpack(*got->result)->integer().value, 1);
  EXPECT_EQ(Command::double_resume_count(), before + 1);
}

class Throws : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    SuspendExecution();
    // An exception that left a worker thread's function would end the whole process. The frame has
    // to catch it and answer with -2700 in its place.
    QueueWork([] { throw std::bad_alloc(); });
    return std::nullopt;
  }
};

TEST(Frame, AnExceptionInTheWorkAnswersAsAnError) {
  Harness h;
  std::optional<Reply> got;
  std::mutex mu;
  // The callback and the waiting predicate both take the mutex, so got is read whole whichever
  // thread delivers the reply.
  RunCommand(std::make_shared<Throws>(), nullptr, std::nullopt, {}, h.host(), [&](Reply r) {
    std::lock_guard<std::mutex> l(mu);
    got = std::move(r);
  });
  h.host().RunUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return got.has_value();
  }, 5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error_number, -2700);
  EXPECT_NE(ToUtf8(got->error_message).find("Internal error"), std::string::npos);
}

// Unpacking happens in the queued work, not in the call itself. When it fails, the error is
// already recorded on the command, and the work only has to resume with it.
class ReadsText : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    SuspendExecution();
    QueueWork([this] {
      auto v = UnpackTextOrListOrFile(*direct_parameter());
      if (!v) return ResumeWithErrorAlreadySet();
      ResumeWithValue(*v);
    });
    return std::nullopt;
  }
};

// Runs ReadsText on one descriptor and blocks until it has answered, which lets the test below
// treat it as a plain function call.
Reply RunDriver(Harness& h, Descriptor d) {
  std::optional<Reply> got;
  std::mutex mu;
  auto cmd = std::make_shared<ReadsText>();
  RunCommand(cmd, nullptr, Value::Pass(std::move(d)), {}, h.host(), [&](Reply r) {
    std::lock_guard<std::mutex> l(mu);
    got = std::move(r);
  });
  h.host().RunUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return got.has_value();
  }, 5000);
  return *got;
}

TEST(Driver, TextListsFilesAndFailures) {
  Harness h;
  TempDir dir;
  std::string utf8 = dir.Write("u.txt", "h\xc3\xa9llo");
  // The byte 0x8E is é in Mac OS Roman. In UTF-8 it is a continuation byte with no lead byte
  // before it, so the file cannot be taken for UTF-8.
  std::string roman = dir.Write("r.txt", "caf\x8e");  // not UTF-8: read as Mac OS Roman
  EXPECT_EQ(ResultOf(RunDriver(h, Text("plain"))).text_utf8(), "plain");
  // Files are replaced by their text at each level of the list, here also one list further in, and
  // the nesting itself is kept.
  Value l = ResultOf(RunDriver(h, ListOf({Text("a"), FileArg(utf8), ListOf({FileArg(roman)})})));
  ASSERT_TRUE(l.is_list());
  EXPECT_EQ(l.list()[1].text_utf8(), "héllo");
  EXPECT_EQ(l.list()[2].list()[0].text_utf8(), "café");
  Value n = ResultOf(RunDriver(h, Int(5)));
  EXPECT_TRUE(n.is_integer()) << "other values come back unchanged";
  // One unreadable file fails the whole list, although the text beside it is fine, and the message
  // names the file.
  Reply missing = RunDriver(h, ListOf({Text("a"), FileArg(dir / "nope.txt")}));
  EXPECT_EQ(missing.error_number, 1012);
  EXPECT_NE(ErrorText(missing).find("nope.txt"), std::string::npos) << ErrorText(missing);
}

TEST(Wire, RoundTripsAndRejects) {
  Descriptor rec = Descriptor::Record();
  rec.Set(FourCCOf("abcd"), ListOf({Text("x😀"), Int(-1), Real(2.5)}));
  Event ev;
  ev.event_class = FourCCOf("Tovr");
  ev.event_id = FourCCOf("Echo");
  ev.params.Set(code::kDirect, rec);
  std::string framed = wire::EncodeEvent(42, ev);
  std::string err;
  // The first four bytes of a frame hold the payload's length. DecodePayload wants the payload
  // alone, so they are cut off here and for the reply further down.
  auto m = wire::DecodePayload(std::string_view(framed).substr(4), &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->transaction, 42u);
  EXPECT_TRUE(*m->event.params.Find(code::kDirect) == rec);

  std::string payload = framed.substr(4);
  // The cuts leave nothing, a piece of the beginning, and all but the last byte. Each has to be
  // refused, as a payload is only good when complete.
  for (size_t cut : {size_t(0), size_t(5), payload.size() - 1}) {
    EXPECT_FALSE(wire::DecodePayload(std::string_view(payload).substr(0, cut), &err)) << cut;
  }
  // A list claiming four billion items in a short message is refused before allocating.
  std::string huge = wire::EncodeDescriptor(Descriptor::List());
  // Bytes 5 to 8 of an encoded list hold its item count. Filled with 0xFF they claim 4294967295
  // items, with no bytes following to back them.
  huge[5] = huge[6] = huge[7] = huge[8] = '\xff';
  EXPECT_FALSE(wire::DecodeDescriptor(huge, &err));
  // Nesting beyond the limit.
  Descriptor deep = Descriptor::List();
  for (uint32_t i = 0; i < wire::kMaxDepth + 5; ++i) {
    Descriptor outer = Descriptor::List();
    outer.Append(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_FALSE(wire::DecodeDescriptor(wire::EncodeDescriptor(deep), &err));
  EXPECT_NE(err.find("deep"), std::string::npos);

  // A result deeper than the decoder takes is answered as an error, not sent broken.
  Reply deep_reply = Reply::Result(deep);
  std::string enc = wire::EncodeReply(7, deep_reply);
  auto rm = wire::DecodePayload(std::string_view(enc).substr(4), &err);
  ASSERT_TRUE(rm) << err;
  // The encoder puts the error -1702 in place of the result, so the other side still gets a
  // message it can decode for transaction 7.
  EXPECT_EQ(wire::ReplyFromDescriptor(rm->reply).error_number, -1702);

  // The reader takes frames of up to 16 bytes here. Only a length of 100 is fed, with no payload,
  // so the refusal has to come from the length itself and not after waiting for more bytes.
  wire::FrameReader fr(16);
  std::string p;
  std::string big(4, '\0');
  big[0] = 100;
  fr.Feed(big.data(), big.size());
  EXPECT_EQ(fr.Next(&p), -1) << "a length above the limit is refused";
}

// A list for a "list" argument comes as its items, each a pass-through descriptor:
// atoms kept in the list's own block (shared), other lists item by item. Either way
// each item reads as it came, and one taken out leaves the others as they were.
TEST(Dispatch, ListArgumentsKeepEveryItem) {
  const ArgSpec spec{.key = "items", .term = "items", .code = FourCCOf("Pitm"),
                     .type = ArgType::kListOfAnything};
  Descriptor nested = Descriptor::List();
  nested.Append(Descriptor::Text(u"inner"));
  for (bool all_atoms : {true, false}) {
    Descriptor list = Descriptor::List();
    for (int i = 0; i < 100; ++i)
      list.Append(i % 3 ? Descriptor::Text(u"item with a text long enough to live on the heap " +
                                           std::u16string(size_t(i), u'x'))
                        : Descriptor::Long(i));
    // The appended list is the one item that is not an atom, and it is enough to send the whole
    // argument down the item-by-item way.
    if (!all_atoms) list.Append(nested);
    // The list is moved into ConvertArgument below, so the expected items are kept in a copy made
    // beforehand.
    const Descriptor want = list;
    Status err;
    std::optional<Value> v = ConvertArgument(std::move(list), spec, &err);
    ASSERT_TRUE(v && v->is_list()) << all_atoms;
    ASSERT_EQ(v->list().size(), want.count());
    Descriptor taken = v->list()[5].TakeDescriptor();
    EXPECT_EQ(taken, want.item(5));
    for (size_t i = 0; i < want.count(); ++i) {
      ASSERT_TRUE(v->list()[i].is_descriptor());
      if (i == 5) continue;  // (taken: moved out where nothing else held it)
      EXPECT_EQ(v->list()[i].descriptor(), want.item(i)) << all_atoms << " item " << i;
    }
    List copy = v->list();
    v.reset();  // the copies keep the items
    EXPECT_EQ(copy[7].descriptor(), want.item(7));
  }
}

}  // namespace
}  // namespace tovrin::testing
