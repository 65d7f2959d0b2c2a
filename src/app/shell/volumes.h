#pragma once
// The application's volume elements (tovrinVolumes) and its clock (elapsedTime). Main
// thread only.
#include <string>
#include <vector>

#include "scripting/value.h"

namespace tovrin::shell {

// One TVRVolume: the first ten properties are taken when it is made; capacity and free
// space are read at each request.
struct VolumeElement {
  std::string name;
  std::string path;
  bool startup = false;
  bool visible = false;
  bool ejectable = false;
  bool locked = false;
  bool unmountable = false;
  std::string description;
  std::string format;
};

// The cached list (storedVolumeArray), built on first use after a change: the mounted
// volumes in the mount table's order, /home and /net left out.
const std::vector<VolumeElement>& StoredVolumeArray();
// resetStoredVolumeArray:: the next read builds the list afresh.
void ResetStoredVolumeArray();

// Seconds since 2001-01-01 00:00:00 UTC, with the clock's fraction.
double ElapsedTime();

}  // namespace tovrin::shell
