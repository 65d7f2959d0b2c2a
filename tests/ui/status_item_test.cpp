// The status items' model and the helper's StatusNotifierItems, on a private session bus
// with a watcher of the test's own: temporary items appear and leave, images change, and
// the model keeps its state without a helper.
#include "ui/status_item.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/harness.h"
#include "support/session_bus.h"
#include "support/xvfb.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

using testing::Harness;
using testing::SessionBus;
using testing::Xvfb;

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

TEST(StatusItems, WithoutADisplayOnlyTheModelChanges) {
  Harness h;
  UiLink::Get().Stop();
  ::unsetenv("DISPLAY");
  StatusItems& items = StatusItems::Get();
  EXPECT_EQ(items.AddTemporary(StatusImage::kRunning), 0) << "no item without a display";
  items.ShowMenuItem();
  EXPECT_TRUE(items.menu_item_exists());
  items.SetImage(StatusImage::kRunning);
  EXPECT_EQ(items.image(), StatusImage::kRunning);
  items.RemoveMenuItem();
  EXPECT_FALSE(items.menu_item_exists());
  // The image a command set is remembered; showing the item starts it "idle".
  items.ShowMenuItem();
  EXPECT_EQ(items.image(), StatusImage::kIdle);
  items.RemoveMenuItem();
}

TEST(StatusItems, ATemporaryItemShowsItsImagesAndLeaves) {
  if (!Xvfb::Available() || !SessionBus::Available()) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);  // the helper inherits it
  Harness h;
  UiLink::Get().Stop();
  ScopedRequestEnvironment env(RequestEnvironment{x.display(), ""});
  StatusItems& items = StatusItems::Get();
  int id = items.AddTemporary(StatusImage::kRunning);
  ASSERT_GT(id, 0);
  auto live = [&](size_t n) {
    return h.host().RunUntil([&] { return bus.live_items().size() == n; }, 8000);
  };
  ASSERT_TRUE(live(1));
  std::string service = bus.live_items()[0];
  EXPECT_EQ(IconName(bus, service), "tovrin-running");
  items.SetImage(id, StatusImage::kIdle);
  EXPECT_EQ(items.image(id), StatusImage::kIdle);
  EXPECT_TRUE(h.host().RunUntil([&] { return IconName(bus, service) == "tovrin-idle"; }, 3000));
  // A second temporary item is an item of its own; the application's item is untouched.
  int other = items.AddTemporary(StatusImage::kIdle);
  ASSERT_TRUE(live(2));
  EXPECT_FALSE(items.menu_item_exists());
  items.Remove(id);
  ASSERT_TRUE(live(1));
  EXPECT_FALSE(items.exists(id));
  items.Remove(other);
  EXPECT_TRUE(live(0));
  EXPECT_EQ(bus.registrations().size(), 2u);
  UiLink::Get().Stop();
}

}  // namespace
}  // namespace tovrin::ui
