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

#include "scripting/error_spec.h"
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
// The message of an exchange that failed, as an error template: its errno.
inline constexpr char kExchangeFailed[] = "Unable to complete operation; error {error}";

// The errors of manage file, by number. "{reason}" is the system's description of what
// failed (an errno's text, the trash's or the archive writer's message).
inline constexpr ErrorSpec kErrNotFiles{1191, "Direct parameter is neither a file nor a list of files.",
                                        "the direct parameter, or an item of it, is not a file"};
inline constexpr ErrorSpec kErrTrash{1191, "{reason}", "an item cannot be moved to the trash"};
inline constexpr ErrorSpec kErrSeveral{
    1192, "You can't perform more than one operation at a time with this command.",
    "more than one operation is asked for"};
inline constexpr ErrorSpec kErrDelete{1192, "{reason}", "an item cannot be deleted"};
inline constexpr ErrorSpec kErrNone{1193, "You haven't specified any useful parameter.",
                                    "no operation is asked for"};
inline constexpr ErrorSpec kErrFolders{1193, "{reason}", "a folder cannot be made"};
inline constexpr ErrorSpec kErrOneItemOnly{
    1194, "You can't use '{option}' when the direct parameter is a list.",
    "copying as, moving as or renaming as is given for a list"};
inline constexpr ErrorSpec kErrAliasSource{1194, "{reason}", "an item to make an alias of cannot be read"};
inline constexpr ErrorSpec kErrAliasGaveUp{
    1195, "Unable to move file; gave up after 98 attempts to build unique name.",
    "no free name is found for an alias"};
inline constexpr ErrorSpec kErrAlias{1196, "{reason}", "an alias cannot be made"};
inline constexpr ErrorSpec kErrBadName{
    1201,
    "The name “{name}” is not valid: a name can't be empty, “.” or “..”, or contain “/”.",
    "the new name is empty, “.”, “..” or holds a “/”"};
inline constexpr ErrorSpec kErrMoveDestination{1201, "{reason}", "the destination of a move cannot be used"};
inline constexpr ErrorSpec kErrMove{1202, "{reason}",
                                    "an item cannot be moved, or replaced by a moved or copied item"};
inline constexpr ErrorSpec kErrMoveExchange{1203, kExchangeFailed,
                                            "a moved item cannot take the replaced item's place"};
inline constexpr ErrorSpec kErrMoveExists{1204, "{reason}", "the item cannot be moved to its destination"};
inline constexpr ErrorSpec kErrMoveGaveUp{
    1205, "Unable to move file; gave up after 99 attempts to build unique name.",
    "no free name is found for a moved item"};
inline constexpr ErrorSpec kErrMoveCandidate{1206, "{reason}", "a moved item cannot take a free name"};
inline constexpr ErrorSpec kErrCopyDestination{1291, "{reason}", "the destination of a copy or move does not exist"};
inline constexpr ErrorSpec kErrReplaceByCopy{1292, "{reason}", "an item cannot be replaced by a copy"};
inline constexpr ErrorSpec kErrCopyExchange{1293, kExchangeFailed,
                                            "a copy cannot take the replaced item's place"};
inline constexpr ErrorSpec kErrCopyGaveUp{
    1295, "Unable to copy file; gave up after 99 attempts to build unique name.",
    "no free name is found for a copy"};
inline constexpr ErrorSpec kErrCopyCandidate{1296, "{reason}", "a copy cannot take a free name"};
inline constexpr ErrorSpec kErrCopy{12941, "{reason}", "an item cannot be copied"};
inline constexpr ErrorSpec kErrZipFalse{1331, "Passing false for 'creating zip at' doesn't make sense.",
                                        "creating zip at is false"};
inline constexpr ErrorSpec kErrZipVolumes{1332, "Can't make single zip from files on different volumes.",
                                          "the items of one archive are on different volumes"};
inline constexpr ErrorSpec kErrZipTempExists{
    1333, "Unable to create temp folder for zip: {path} already exists",
    "the archive's temporary folder is already there"};
inline constexpr ErrorSpec kErrZipTemp{1334, "Unable to create temp folder for zip: {reason}",
                                       "the archive's temporary folder cannot be made"};
inline constexpr ErrorSpec kErrZipLinks{1335, "Unable to create links in temp folder for zip: {reason}",
                                        "the items cannot be linked into the temporary folder"};
inline constexpr ErrorSpec kErrZipWrite{1336, "{reason}", "the archive cannot be written"};
inline constexpr ErrorSpec kErrZipReplace{1337, "{reason}", "the archive cannot replace the file there"};
inline constexpr ErrorSpec kErrZipExchange{1338, kExchangeFailed,
                                           "the archive cannot take the replaced file's place"};
inline constexpr ErrorSpec kErrZipExists{1339, "A file of that name already exists.",
                                         "the archive's name is taken and replacing is not asked for"};
inline constexpr ErrorSpec kErrZipGaveUp{
    1340, "Unable to make link; gave up after 99 attempts to build unique name.",
    "no free name is found for the archive"};
inline constexpr ErrorSpec kErrZipCandidate{1341, "{reason}", "the archive cannot be written under a free name"};

inline constexpr ErrorSpec kErrHardLinkFolder{1351, "The link destination must be a directory.",
                                             "the folder for the hard links is not a folder"};
inline constexpr ErrorSpec kErrHardLinkTemp{1352, "{reason}", "a hard link cannot replace the item there"};
inline constexpr ErrorSpec kErrHardLinkSelf{1352, "A link can't replace the item it links to.",
                                           "a hard link would replace the item it links to"};
inline constexpr ErrorSpec kErrHardLinkExchange{1353, kExchangeFailed,
                                               "a hard link cannot take the replaced item's place"};
inline constexpr ErrorSpec kErrHardLinkRefused{1354, "{reason}", "a hard link cannot be made"};
inline constexpr ErrorSpec kErrHardLinkNothing{1355, "{reason}",
                                              "a hard link cannot be made and its name is free"};
inline constexpr ErrorSpec kErrHardLinkGaveUp{
    1356, "Unable to make link; gave up after 99 attempts to build unique name.",
    "no free name is found for a hard link"};
inline constexpr ErrorSpec kErrHardLinkCandidate{1357, "{reason}", "a hard link cannot take a free name"};
inline constexpr ErrorSpec kErrSymlinkFolder{1361, "The link destination must be a directory.",
                                             "the folder for the symbolic links is not a folder"};
inline constexpr ErrorSpec kErrSymlinkTemp{1362, "{reason}", "a symbolic link cannot replace the item there"};
inline constexpr ErrorSpec kErrSymlinkSelf{1362, "A link can't replace the item it links to.",
                                           "a symbolic link would replace the item it links to"};
inline constexpr ErrorSpec kErrSymlinkExchange{13653, kExchangeFailed,
                                               "a symbolic link cannot take the replaced item's place"};
inline constexpr ErrorSpec kErrSymlinkRefused{1364, "{reason}", "a symbolic link cannot be made"};
inline constexpr ErrorSpec kErrSymlinkNothing{1365, "{reason}",
                                              "a symbolic link cannot be made and its name is free"};
inline constexpr ErrorSpec kErrSymlinkGaveUp{
    1366, "Unable to make link; gave up after 99 attempts to build unique name.",
    "no free name is found for a symbolic link"};
inline constexpr ErrorSpec kErrSymlinkCandidate{1367, "{reason}", "a symbolic link cannot take a free name"};

// What an operation answers: an error, or the list of items it made.
struct Outcome {
  Status status;
  std::vector<std::string> made;  // POSIX paths, in item order

  template <typename... Parts>
  static Outcome Error(const ErrorSpec& e, const Parts&... parts) {
    return Outcome{tovrin::Error(e, parts...), {}};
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
