#pragma once
// Modifier keys and synthetic clicks, daemon side: the modifier state read from the
// helper (XKB state mapped to the platform's modifier bits), the key and click codes
// scripts use, and the status-item interface the modifier wait flashes. Main thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "scripting/fourcc.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin::ui {

// Requests (docs/ui-protocol.md).
inline constexpr FourCC kModifiers = FourCCOf("mods");  // answers {----: modifier bits}
inline constexpr FourCC kClick = FourCCOf("clik");      // a move and/or a click; answers when posted
namespace clk {
inline constexpr FourCC kKind = FourCCOf("kind");   // 0 none, 1 single, 2 double, 3 right
inline constexpr FourCC kFlags = FourCCOf("flag");  // modifier bits held during a single click
inline constexpr FourCC kAt = FourCCOf("at  ");     // {x, y} in root coordinates: move there first
}  // namespace clk

// The platform's modifier bits.
namespace mod {
inline constexpr uint32_t kCapsLock = 0x10000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                          kCommand = 0x100000, kFunction = 0x800000;
}  // namespace mod

// Key codes 'gÂe1' … 'gÂe5' (shift, option, command, control, caps lock) and click kinds
// 'fÂe1' … 'fÂe3' (single, double, right).
constexpr FourCC EnumCodeE5(char a, char n) {
  return (FourCC(uint8_t(a)) << 24) | (0xE5u << 16) | (FourCC('e') << 8) | FourCC(uint8_t(n));
}
inline constexpr FourCC kKeyShift = EnumCodeE5('g', '1'), kKeyOption = EnumCodeE5('g', '2'),
                        kKeyCommand = EnumCodeE5('g', '3'), kKeyControl = EnumCodeE5('g', '4'),
                        kKeyCapsLock = EnumCodeE5('g', '5');
inline constexpr FourCC kClickSingle = EnumCodeE5('f', '1'), kClickDouble = EnumCodeE5('f', '2'),
                        kClickRight = EnumCodeE5('f', '3');

// The bit a key code of a modifier wait tests (0 for any other code).
uint32_t KeyBitForWait(FourCC key);
// The event flag a key code of a click's holdingDown adds (caps lock adds shift).
uint32_t KeyFlagForClick(FourCC key);

// The current modifier bits (5100 without a display). Reads made in one turn of the main
// loop share one reading, so that reading all six properties asks the helper once.
Status CurrentModifiers(uint32_t* bits);

// The four-character code of a value that is one (an enumerated or type constant, as a
// pass-through descriptor or an integer holding the code).
std::optional<FourCC> CodeOf(const Value& v);

// What the modifier wait needs of the status items: the application's own item (id
// kMenuItem) when its menu shows, else a temporary square item of its own.
class StatusFlasher {
 public:
  static constexpr int kMenuItem = 1;
  virtual ~StatusFlasher() = default;
  virtual bool MenuShowing() = 0;
  // Whether the item's image is the one named "running".
  virtual bool ShowsRunning(int id) = 0;
  virtual void SetImage(int id, bool running) = 0;
  // A new temporary item showing the image; 0 when none can be made.
  virtual int AddTemporary(bool running) = 0;
  virtual void Remove(int id) = 0;
};

// The flasher in use (the application's status items); tests put in their own.
StatusFlasher& Flasher();
void SetFlasherForTesting(StatusFlasher* f);  // nullptr: the real one again

}  // namespace tovrin::ui
