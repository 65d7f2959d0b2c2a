// Modifier keys, the modifier wait and clicks through the real dispatcher and the real
// helper on a private X server: keys held and released with xdotool while a wait runs,
// the flashing seen through a recording status flasher, several waits at once.
#include "ui/modifier_keys.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "scripting/dispatch.h"
#include "scripting/text.h"
#include <gio/gio.h>

#include <cstdlib>
#include <set>

#include "support/harness.h"
#include "support/session_bus.h"
#include "support/xvfb.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

using namespace tovrin::testing;

// A status flasher that records what the wait does to the items.
class RecordingFlasher : public StatusFlasher {
 public:
  bool menu_showing = false;
  std::map<int, bool> items{{kMenuItem, false}};
  std::vector<std::string> log;  // "add 2 running", "2 idle", "remove 2", …
  int next = 2;

  bool MenuShowing() override { return menu_showing; }
  bool ShowsRunning(int id) override { return items[id]; }
  void SetImage(int id, bool running) override {
    items[id] = running;
    log.push_back(std::to_string(id) + (running ? " running" : " idle"));
  }
  int AddTemporary(bool running) override {
    items[next] = running;
    log.push_back("add " + std::to_string(next) + (running ? " running" : " idle"));
    return next++;
  }
  void Remove(int id) override {
    items.erase(id);
    log.push_back("remove " + std::to_string(id));
  }
};

// An event of the command with the test's display, as the client sends it.
Event WithDisplay(Event ev, const std::string& display) {
  ev.attributes.Set(kDisplayAttribute, Descriptor::Text(FromUtf8(display)));
  return ev;
}

Event CommandEvent(const char* cls, std::optional<Descriptor> direct, const Args& args = {}) {
  return MakeCommandEvent(*Dictionary::Get().FindByClass(cls), std::move(direct), args);
}

Descriptor Keys(std::initializer_list<FourCC> codes) {
  std::vector<Descriptor> items;
  for (FourCC c : codes) items.push_back(Enum(c));
  return ListOf(items);
}

TEST(ModifierKeysTest, WithoutADisplayTheKeysAndClicksAnswer5100AndABadKeyList1271) {
  Harness h;
  UiLink::Get().Stop();
  EXPECT_EQ(Describe(h.Get("modKeys.shiftKeyDown")), "error 5100: No display is available: DISPLAY is not set.");
  EXPECT_EQ(Describe(h.Get("modKeys")), "error 5100: No display is available: DISPLAY is not set.");
  EXPECT_EQ(Describe(h.Run("TVRWaitForModifiers", Enum(kKeyShift))),
            "error 5100: No display is available: DISPLAY is not set.");
  EXPECT_EQ(Describe(h.Run("TVRClickOnButton", Enum(kClickSingle))),
            "error 5100: No display is available: DISPLAY is not set.");
  // The keys are checked first.
  for (const Descriptor& bad : {Text("shift"), Int(3), RecordOf({{"a", Value::Int(1)}})})
    EXPECT_EQ(Describe(h.Run("TVRWaitForModifiers", bad)), "error 1271: Invalid parameter.");
  // 1420 before anything else too.
  EXPECT_EQ(Describe(h.Run("TVRClickOnButton", Enum(kClickSingle), {{"atParam", ListOf({Int(10)})}})),
            "error 1420: Click location must be a list of two numbers.");
}

class ModifierKeysDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Xvfb::Available()) GTEST_SKIP() << "Xvfb and the X tools are not installed";
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << x_->error();
    UiLink::Get().Stop();
    SetFlasherForTesting(&flasher_);
  }
  void TearDown() override {
    SetFlasherForTesting(nullptr);
    if (x_) x_->Run("xdotool keyup shift keyup alt keyup ctrl keyup super");
    UiLink::Get().Stop();
  }
  Reply Run(Event ev, int timeout_ms = 20000) { return h_.RunEvent(WithDisplay(std::move(ev), x_->display()), timeout_ms); }
  Reply Get(const std::string& path) {
    Status err;
    return Run(MakeGetEvent(*ParsePropertyPath(path, &err)));
  }
  // Runs a shell command on the X server after ms, from the main loop.
  void After(unsigned ms, std::string command) {
    h_.host().AddTimeout(ms, [this, command] {
      x_->Run(command);
      return false;
    });
  }
  // Runs a wait and gives its reply and how long it took, in seconds.
  double TimedWait(Descriptor keys, Args args = {}, Reply* reply = nullptr) {
    int64_t t0 = g_get_monotonic_time();
    Reply r = Run(CommandEvent("TVRWaitForModifiers", std::move(keys), args));
    double secs = double(g_get_monotonic_time() - t0) / 1e6;
    EXPECT_FALSE(r.is_error()) << Describe(r);
    EXPECT_FALSE(r.result) << "no value on success";
    if (reply) *reply = r;
    return secs;
  }

  Harness h_;
  std::unique_ptr<Xvfb> x_;
  RecordingFlasher flasher_;
};

TEST_F(ModifierKeysDesktop, TheSixPropertiesFollowTheKeyboard) {
  EXPECT_EQ(Describe(Get("modKeys")),
            "{capsLockKeyDown:false, shiftKeyDown:false, controlKeyDown:false, optionKeyDown:false, "
            "commandKeyDown:false, functionKeyDown:false}");
  const struct {
    const char* key;
    const char* prop;
  } cases[] = {{"shift", "shiftKeyDown"}, {"ctrl", "controlKeyDown"}, {"alt", "optionKeyDown"},
               {"super", "commandKeyDown"}};
  for (const auto& c : cases) {
    ASSERT_EQ(x_->Run(std::string("xdotool keydown ") + c.key), 0);
    EXPECT_EQ(Describe(Get(std::string("modKeys.") + c.prop)), "true") << c.key;
    for (const auto& other : cases)
      if (other.prop != c.prop) EXPECT_EQ(Describe(Get(std::string("modKeys.") + other.prop)), "false") << c.key;
    ASSERT_EQ(x_->Run(std::string("xdotool keyup ") + c.key), 0);
    EXPECT_EQ(Describe(Get(std::string("modKeys.") + c.prop)), "false") << c.key;
  }
  // Caps lock counts while it is locked on, not while its key is down.
  ASSERT_EQ(x_->Run("xdotool key Caps_Lock"), 0);
  EXPECT_EQ(Describe(Get("modKeys.capsLockKeyDown")), "true");
  EXPECT_EQ(Describe(Get("modKeys.shiftKeyDown")), "false");
  ASSERT_EQ(x_->Run("xdotool key Caps_Lock"), 0);
  EXPECT_EQ(Describe(Get("modKeys.capsLockKeyDown")), "false");
}

TEST_F(ModifierKeysDesktop, AWaitEndsWhenNoneOfItsKeysIsHeld) {
  // Nothing held: the first look, after about 0.01 s, ends it (well before the second,
  // 0.2 s later, on a machine that is not overloaded).
  EXPECT_LT(TimedWait(Enum(kKeyShift)), 0.5);
  // {shift, option} with both held: releasing shift is not enough.
  ASSERT_EQ(x_->Run("xdotool keydown shift keydown alt"), 0);
  After(300, "xdotool keyup shift");
  After(900, "xdotool keyup alt");
  double both = TimedWait(Keys({kKeyShift, kKeyOption}));
  EXPECT_GT(both, 0.85) << "ended before option was up";
  EXPECT_LT(both, 1.5);
  // Command is not kept waiting by the other keys.
  ASSERT_EQ(x_->Run("xdotool keydown shift keydown alt keydown ctrl key Caps_Lock"), 0);
  EXPECT_LT(TimedWait(Keys({kKeyCommand})), 0.5);
  // Caps lock keeps a wait for it going until it is turned off; shift still held.
  After(500, "xdotool key Caps_Lock");
  double caps = TimedWait(Enum(kKeyCapsLock));
  EXPECT_GT(caps, 0.45);
  EXPECT_LT(caps, 1.1);
  // Codes that name no key are ignored; an empty list ends at once.
  ASSERT_EQ(x_->Run("xdotool keyup shift keyup alt keyup ctrl"), 0);
  EXPECT_LT(TimedWait(Keys({FourCCOf("abcd"), kKeyOption})), 0.5);
  EXPECT_LT(TimedWait(ListOf({})), 0.5);
  EXPECT_TRUE(flasher_.log.empty()) << "no flashing asked for";
}

TEST_F(ModifierKeysDesktop, FlashingATemporaryItemForItsTimeThenRemovingIt) {
  ASSERT_EQ(x_->Run("xdotool keydown shift"), 0);
  After(2000, "xdotool keyup shift");
  double secs = TimedWait(Enum(kKeyShift), {{"flashingFor", Real(1.0)}});
  EXPECT_GT(secs, 1.9);
  // A new item showing "running", flipped at every tick, removed when the second is over.
  ASSERT_GE(flasher_.log.size(), 5u);
  EXPECT_EQ(flasher_.log.front(), "add 2 running");
  EXPECT_EQ(flasher_.log[1], "2 idle");
  EXPECT_EQ(flasher_.log[2], "2 running");
  EXPECT_EQ(flasher_.log.back(), "remove 2");
  // About 1 s at 0.2 s a flip: four or five flips.
  EXPECT_GE(flasher_.log.size(), 5u);
  EXPECT_LE(flasher_.log.size(), 8u);
  EXPECT_FALSE(flasher_.items.count(2));
}

TEST_F(ModifierKeysDesktop, FlashingTheApplicationsItemWhenItsMenuShowsAndRestoringIt) {
  flasher_.menu_showing = true;
  ASSERT_EQ(x_->Run("xdotool keydown alt"), 0);
  After(1100, "xdotool keyup alt");
  TimedWait(Enum(kKeyOption), {{"flashingFor", Real(5.0)}});
  ASSERT_GE(flasher_.log.size(), 3u);
  EXPECT_EQ(flasher_.log[0], "1 running") << "the image changes at the tick after the first";
  EXPECT_EQ(flasher_.log[1], "1 idle");
  EXPECT_EQ(flasher_.log.back(), "1 idle") << "restored when the key came up";
  EXPECT_EQ(flasher_.items.size(), 1u) << "no item of its own";
}

TEST_F(ModifierKeysDesktop, SeveralWaitsAtOnceEachWithItsOwnStateWhileTheDaemonServes) {
  ASSERT_EQ(x_->Run("xdotool keydown shift keydown ctrl"), 0);
  std::mutex mu;
  std::map<std::string, int64_t> ended;
  int64_t t0 = g_get_monotonic_time();
  auto start = [&](const std::string& name, Descriptor keys) {
    DispatchEvent(WithDisplay(CommandEvent("TVRWaitForModifiers", std::move(keys)), x_->display()), h_.host(),
                  [&, name](Reply r) {
                    std::lock_guard<std::mutex> lock(mu);
                    EXPECT_FALSE(r.is_error()) << name << ": " << Describe(r);
                    ended[name] = g_get_monotonic_time() - t0;
                  });
  };
  start("shift", Enum(kKeyShift));
  start("control", Enum(kKeyControl));
  start("either", Keys({kKeyShift, kKeyControl}));
  // Other requests are answered meanwhile.
  EXPECT_EQ(Describe(Get("modKeys.controlKeyDown")), "true");
  EXPECT_EQ(Describe(Get("progWin.progMessage")), "\"Processing...\"");
  After(400, "xdotool keyup shift");
  After(900, "xdotool keyup ctrl");
  ASSERT_TRUE(h_.host().RunUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return ended.size() == 3;
  }, 5000));
  EXPECT_GT(ended["shift"], 350000);
  EXPECT_LT(ended["shift"], 800000);
  EXPECT_GT(ended["control"], 850000);
  EXPECT_GT(ended["either"], 850000) << "control was still held";
}

std::string IconName(SessionBus& bus, const std::string& service) {
  std::string error;
  GVariant* r = bus.Call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"), &error);
  if (!r) return "error: " + error;
  GVariant* boxed = nullptr;
  g_variant_get(r, "(v)", &boxed);
  std::string name = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(r);
  return name;
}

TEST_F(ModifierKeysDesktop, TheFlashingIsSeenOnTheBusAsATemporaryItemsIconThatLeavesAfter) {
  if (!SessionBus::Available()) GTEST_SKIP() << "no dbus-daemon here";
  SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);  // the helper inherits it
  SetFlasherForTesting(nullptr);  // the application's real status items
  ASSERT_EQ(x_->Run("xdotool keydown shift"), 0);
  bool done = false;
  DispatchEvent(WithDisplay(CommandEvent("TVRWaitForModifiers", Enum(kKeyShift), {{"flashingFor", Real(1.5)}}),
                            x_->display()),
                h_.host(), [&](Reply r) {
                  EXPECT_FALSE(r.is_error()) << Describe(r);
                  done = true;
                });
  ASSERT_TRUE(h_.host().RunUntil([&] { return bus.live_items().size() == 1; }, 8000)) << "no temporary item";
  std::string service = bus.live_items()[0];
  std::vector<std::string> seen;
  h_.host().RunUntil([&] {
    std::string name = IconName(bus, service);
    if (name.rfind("tovrin-", 0) == 0 && (seen.empty() || seen.back() != name)) seen.push_back(name);
    return false;
  }, 1200);
  ASSERT_GE(seen.size(), 3u) << "the icon alternates";
  EXPECT_EQ(seen[0], "tovrin-running");
  EXPECT_EQ(seen[1], "tovrin-idle");
  EXPECT_EQ(seen[2], "tovrin-running");
  // The flashing time over, the item leaves while the key is still down.
  EXPECT_TRUE(h_.host().RunUntil([&] { return bus.live_items().empty(); }, 3000));
  EXPECT_FALSE(done) << "the wait goes on without flashing";
  ASSERT_EQ(x_->Run("xdotool keyup shift"), 0);
  EXPECT_TRUE(h_.host().RunUntil([&] { return done; }, 2000));
  UiLink::Get().Stop();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A request environment whose client has gone away, where environments carry the test.
template <typename Env = RequestEnvironment>
std::optional<Env> GoneClient(const std::string& display) {
  if constexpr (requires(Env e) { e.client_gone; }) {
    Env env;
    env.display = display;
    env.client_gone = [] { return true; };
    return env;
  } else {
    return std::nullopt;
  }
}

TEST_F(ModifierKeysDesktop, AClientThatGoesAwayEndsItsWait) {
  std::optional<RequestEnvironment> env = GoneClient(x_->display());
  if (!env) GTEST_SKIP() << "requests do not carry their client's state in this build";
  ASSERT_EQ(x_->Run("xdotool keydown shift"), 0);
  bool done = false;
  {
    ScopedRequestEnvironment scope(*env);
    const CommandSpec* spec = Dictionary::Get().FindByClass("TVRWaitForModifiers");
    std::shared_ptr<Command> cmd = spec->make();
    RunCommand(cmd, spec, Value::Pass(Enum(kKeyShift)), {}, h_.host(), [&](Reply) { done = true; });
  }
  EXPECT_TRUE(h_.host().RunUntil([&] { return done; }, 2000)) << "still waiting while shift is down";
}

}  // namespace
}  // namespace tovrin::ui
