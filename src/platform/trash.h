#pragma once
// The user's Trash, by the freedesktop.org Trash specification through GIO: the home
// trash for items on the home file system, the per-volume trash folders elsewhere. Where
// GIO cannot trash an item (tmpfs and other system-internal mounts, overlayfs, some
// cross-filesystem cases) the item is left where it is and the refusal is reported;
// there is never a fallback to deleting.
#include <string>

namespace tovrin {

// True when the item is now in a trash folder; false with GIO's description in *error.
bool TrashItem(const std::string& path, std::string* error);

}  // namespace tovrin
