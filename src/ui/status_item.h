#pragma once
// The status items of the application: the daemon's model of them (what exists, which
// image each shows) and the requests that make the helper show them
// (helper_status_item.cpp). Main thread only.
//
// The application's own item carries the four-item menu and exists while the user wants
// the status menu (statusMenuShowing). Other items are temporary square items without a
// menu, for a command that needs an icon of its own for a while:
//
//   StatusItems& items = StatusItems::Get();
//   items.SetImage(StatusImage::kRunning);            // the application's item, if any
//   int id = items.AddTemporary(StatusImage::kRunning); // 0 when none can be shown
//   items.SetImage(id, StatusImage::kIdle);
//   items.Remove(id);
//
// The models work without a display or helper: images are recorded and sent when a
// helper runs; a helper started later is sent every item (OnStart).
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "scripting/fourcc.h"

namespace tovrin::ui {

// Requests and events of the status items (docs/ui-protocol.md).
inline constexpr FourCC kStatusItemShow = FourCCOf("sish");    // {----: id, imag, menu}
inline constexpr FourCC kStatusItemImage = FourCCOf("siim");   // {----: id, imag}; no answer
inline constexpr FourCC kStatusItemRemove = FourCCOf("sirm");  // {----: id}; no answer
inline constexpr FourCC kStatusMenuChosen = FourCCOf("simc");  // event {----: action}
namespace si {
inline constexpr FourCC kImage = FourCCOf("imag");   // "idle" / "running"
inline constexpr FourCC kMenu = FourCCOf("menu");    // boolean: the item has the menu
inline constexpr FourCC kHow = FourCCOf("how ");     // answer: "StatusNotifierItem", "GtkStatusIcon"
inline constexpr FourCC kWhy = FourCCOf("why ");     // answer: why the first way was not used
}  // namespace si

enum class StatusImage { kIdle, kRunning };
// "idle" / "running": the icon names are "tovrin-" and this.
const char* StatusImageName(StatusImage image);

// The menu's items, in their order.
enum class StatusMenuAction { kAbout, kReveal, kCheckForUpdates, kQuit };
// The menu's titles, in the order of StatusMenuAction.
inline constexpr const char* kStatusMenuTitles[] = {"About Tovrin", "Reveal in Finder",
                                                    "Check for Updates...", "Quit Tovrin"};

class StatusItems {
 public:
  static StatusItems& Get();

  // The id of the application's own item.
  static constexpr int kMenuItem = 1;

  // ---- the application's item (activateStatusMenu: / deActivateStatusMenu:)
  // Nothing when it exists already; otherwise it is made with the image "idle". Shown
  // at once when a helper runs or can be started on the display of the current request
  // (or the daemon's own DISPLAY); otherwise only the model exists and the journal says
  // why.
  void ShowMenuItem();
  void RemoveMenuItem();
  bool menu_item_exists() const { return items_.count(kMenuItem) != 0; }

  // ---- any item's image; for the application's item when id is left out. An item that
  // does not exist is left alone (its image is still remembered for the menu item, so a
  // script that sets "running" on a hidden item changes nothing visible).
  void SetImage(StatusImage image) { SetImage(kMenuItem, image); }
  void SetImage(int id, StatusImage image);
  StatusImage image(int id = kMenuItem) const;

  // ---- temporary items: a square item without a menu, showing `image`. The id, or 0
  // when no helper can be had (no display).
  int AddTemporary(StatusImage image);
  void Remove(int id);
  bool exists(int id) const { return items_.count(id) != 0; }

  // What the menu's items do; set by the application shell at launch. Quit ends the
  // daemon unless told otherwise.
  void OnMenuAction(StatusMenuAction action, std::function<void()> fn);

  // How the helper showed the last item ("StatusNotifierItem", "GtkStatusIcon"), empty
  // until it said.
  const std::string& shown_as() const { return shown_as_; }

 private:
  StatusItems();
  struct Item {
    StatusImage image = StatusImage::kIdle;
    bool menu = false;
  };
  void SendShow(int id, const Item& item);
  bool EnsureHelper();

  std::map<int, Item> items_;
  StatusImage menu_image_ = StatusImage::kIdle;
  int next_id_ = 2;
  std::map<StatusMenuAction, std::function<void()>> actions_;
  std::string shown_as_;
  std::string last_tried_display_;
  int64_t last_tried_at_ = 0;
};

}  // namespace tovrin::ui
