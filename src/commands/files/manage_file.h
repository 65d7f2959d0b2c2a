#pragma once
// The parts of TVRManageFile: exactly one file-system operation on one item or a list of
// items — rename, move, duplicate, trash, delete, make folders, aliases, zip archives, hard
// and symbolic links. The entry (manage_file.cpp, with the command's class and row) checks
// the request and picks the operation; each family of operations lives in a unit of its
// own and runs on the command's worker, answering an Outcome that the entry turns into the
// reply.
//
// Every operation handles the items in list order and stops at the first error: the
// items before it stay done, the rest are not touched, nothing is undone.
#include <optional>
#include <string>
#include <vector>

#include "scripting/fourcc.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {
namespace manage_file {

// The overwriting choice, compared as a number.
inline constexpr FourCC kRefuseCode = FourCCOf("no  ");
inline constexpr FourCC kReplaceCode = FourCCOf("yes ");
inline constexpr FourCC kMakeUniqueCode = EnumCode('d', 'e', '2');
enum class Overwrite { kRefuse, kReplace, kMakeUnique, kSkip };
// Any code other than the three skips the conflicting item.
Overwrite OverwriteFor(FourCC code);

// Candidates 1 … kMaxUnique are tried for a unique name.
inline constexpr int kMaxUnique = 99;

// The extension of a name: the text after its last "." (empty when there is none, and
// for a name whose only "." is its first character, such as ".profile").
std::string ExtensionOf(const std::string& name);
// Numbered candidate n of a destination: "/x/report.txt" → "/x/report-n.txt",
// "/x/Folder" → "/x/Folder-n".
std::string UniqueCandidate(const std::string& path, int n);
// The temporary item for a replacement, in folder: a fresh UUID + ".tovrintemp".
std::string TemporaryNameIn(const std::string& folder);
// "Unable to complete operation; error %d" with the exchange's errno.
std::string ExchangeFailedMessage(int err);

// What an operation answers: an error, or the list of items it made.
struct Outcome {
  Status status;
  std::vector<std::string> made;  // POSIX paths, in item order

  static Outcome Error(int number, const std::string& message) {
    return Outcome{Status::Error(number, message), {}};
  }
  // The counting rule: when an item was skipped (fewer results than items), the answer
  // is an empty list.
  Outcome& CountedAgainst(size_t items) {
    if (status.ok() && made.size() != items) made.clear();
    return *this;
  }
};

using Items = std::vector<std::string>;  // POSIX paths without trailing slashes

// manage_file_trash.cpp
Outcome TrashItems(const Items& items);
Outcome DeleteItems(const Items& items);
Outcome MakeFoldersFor(const Items& items);

// manage_file_move.cpp: exactly one of the three destinations is set.
struct MoveRequest {
  std::optional<std::string> moving_into, moving_as;
  std::optional<std::string> renaming_as;  // a name
  FourCC choice = kRefuseCode;
};
Outcome DoMove(const Items& items, const MoveRequest& request);

// manage_file_copy.cpp
struct DupeRequest {
  std::optional<std::string> copying_into, copying_as;
  FourCC choice = kRefuseCode;
};
Outcome DoDupe(const Items& items, const DupeRequest& request);

// manage_file_alias.cpp
Outcome CreateAlias(const Items& items, bool strip_icons);

// manage_file_zip.cpp: creatingZipAt is a boolean or an archive's path.
struct ZipTarget {
  std::optional<bool> flag;
  std::string archive;  // when flag is not set
};
Outcome CreateZip(const Items& items, const ZipTarget& target, FourCC choice);

// manage_file_links.cpp
Outcome CreateLinks(const Items& items, const std::string& folder, FourCC choice, bool symbolic);

}  // namespace manage_file
}  // namespace tovrin
