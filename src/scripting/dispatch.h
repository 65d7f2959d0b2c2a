#pragma once
// Events in, replies out: the one place that turns an incoming event into a command
// object (by the dictionary), a property read or write, or the quit event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/command.h"
#include "scripting/descriptor.h"
#include "scripting/event.h"
#include "scripting/dictionary.h"

namespace tovrin {

// Runs one event on the main thread. reply is called exactly once, now or later, from
// any thread. The event is taken by value so that a caller that moves it in hands its
// (possibly large) parameters to the command without a copy.
void DispatchEvent(Event ev, Host& host, ReplyFn reply);

// Builds the event of a command from its spec, with parameters by argument key: the one
// place that turns keys into keywords. A key the command does not declare is error −1701
// "CLASS has no argument “key”." and nothing is built.
std::optional<Event> BuildCommandEvent(const CommandSpec& spec, std::optional<Descriptor> direct,
                                       std::vector<std::pair<std::string, Descriptor>> args,
                                       Status* error);
// The same for keys taken from the command's own row (the client's options, tests): an undeclared
// key is a programming error, reported on standard error before the process aborts.
Event MakeCommandEvent(const CommandSpec& spec, std::optional<Descriptor> direct,
                       const std::vector<std::pair<std::string, Descriptor>>& args);

// ---- object specifiers for properties and elements
// Property `code` of the object `from` (the application when absent).
Descriptor PropertySpecifier(FourCC code, const Descriptor* from = nullptr);
Descriptor ElementByIndex(FourCC element_class, int32_t index1);
Descriptor ElementByName(FourCC element_class, std::u16string_view name);
Descriptor AllElements(FourCC element_class);
// "quitWhenIdle", "progWin.progMessage", "tovrinScreens[2].tovrinBounds",
// "tovrinVolumes[\"Root\"].tovrinFreeSpace", "tovrinVolumes".
std::optional<Descriptor> ParsePropertyPath(std::string_view path, Status* error);

Event MakeGetEvent(const Descriptor& specifier);
Event MakeSetEvent(const Descriptor& specifier, const Descriptor& value);

}  // namespace tovrin
