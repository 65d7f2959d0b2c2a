// Dictionary rows of the file-management command.
#include "commands/files/manage_file.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// Hands DictionaryRows a callback that describes the file command to a Dictionary: first the
// enumeration of overwriting choices, then the command whose 'overwriting' argument names that
// enumeration by the same text, so the two strings must change together. The rows hold terms,
// codes, argument types, help and defaults, while the work is done by the class given to
// MakeCommand. The choice code a script picks reaches DoMove, CreateLinks and CreateZip, which
// turn it into an Overwrite value with OverwriteFor and consult it once a destination proves to be
// taken. The help texts state behaviour that lives in those functions, so a change there needs a
// matching change here.
const DictionaryRows kRows([](Dictionary& d) {
  // The first three codes are the constants of manage_file, which keeps this row and the code
  // using that header on the same values; 'skip' is spelled out here because its help promises the
  // same result for any other code. Example for 'make unique': a folder already holds report.txt
  // and report-1.txt, and report.txt is moved into it. The plain move fails, the candidate for n =
  // 1 fails and exists, so the loop goes on and n = 2 places report-2.txt. A candidate that fails
  // without existing ends the command at once, since another number would not help.
  d.AddEnumeration({
      .name = "overwriting choice",
      .enumerators =
          {
              {"no", manage_file::kRefuseCode,
               "refuse: a destination that exists is an error (the default)"},
              {"yes", manage_file::kReplaceCode,
               "replace the existing destination in place, through a temporary copy and an "
               "atomic exchange"},
              {"make unique", manage_file::kMakeUniqueCode,
               "use the first free numbered name beside the destination (report-1.txt … "
               "report-99.txt)"},
              {"skip", FourCCOf("skip"),
               "leave a conflicting item untouched and go on (any other code does the same); "
               "the answer is then an empty list"},
          },
  });

  // Two rows accept more than one kind of value and set names_files: the direct parameter, a file
  // or a list, and 'creating zip at', true or a file. With true, report.txt loses its extension
  // (10 - 3 - 1 = 6 characters, "report") and gives report.zip, while a.zip keeps its full name
  // and gives a.zip.zip; false is refused with error 1331. 'creating folders' also takes anything,
  // but only its presence counts. The "single file only" limits matter because 'moving as' and
  // 'renaming as' compute one destination per item, so further items would compete for a place the
  // first has already taken.
  d.AddCommand({
      .class_name = "TVRManageFile",
      .term = "manage file",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("eMng"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file, or a list of files (each a file reference, or an absolute "
                         "path or file URL as text); a single file is treated as a one-item "
                         "list",
                 .names_files = true},
      .args =
          {
              {.key = "renamingAs", .term = "renaming as", .code = FourCCOf("eRnA"),
               .type = ArgType::kText,
               .help = "rename the item within its own folder; a single file only. The name "
                       "must not be empty, \".\" or \"..\" and must not contain \"/\" (error "
                       "1201)"},
              {.key = "movingAs", .term = "moving as", .code = FourCCOf("eMvA"),
               .type = ArgType::kFile,
               .help = "move the item to exactly this location; a single file only"},
              {.key = "movingInto", .term = "moving into", .code = FourCCOf("eMvI"),
               .type = ArgType::kFile,
               .help = "move each item into this folder under its own name. Across file "
                       "systems the item is copied and the source removed only once the copy "
                       "is complete"},
              {.key = "copyingAs", .term = "copying as", .code = FourCCOf("eCpA"),
               .type = ArgType::kFile,
               .help = "duplicate the item to exactly this location; a single file only"},
              {.key = "copyingInto", .term = "copying into", .code = FourCCOf("eCpI"),
               .type = ArgType::kFile,
               .help = "duplicate each item into this folder under its own name. Copies keep "
                       "permissions, times, extended attributes and symbolic links as links"},
              {.key = "deletingFile", .term = "deleting file", .code = FourCCOf("eDel"),
               .type = ArgType::kBoolean,
               .help = "true: move the items to the Trash (freedesktop.org Trash; where the "
                       "file system has no trash, such as tmpfs, error 1191 and the item stays "
                       "— it is never deleted instead), or delete them with 'finally'"},
              {.key = "finalityChoice", .term = "finally", .code = FourCCOf("eFnl"),
               .type = ArgType::kBoolean,
               .help = "with 'deleting file': delete permanently, folders with their contents", .default_text = "false"},
              {.key = "creatingFolders", .term = "creating folders", .code = FourCCOf("eMkF"),
               .type = ArgType::kAnything,
               .help = "any value: create a folder at each item's path with any missing "
                       "parents; an existing folder counts as created (the value is not "
                       "examined, so false creates folders too)"},
              {.key = "creatingAlias", .term = "creating alias", .code = FourCCOf("eAls"),
               .type = ArgType::kBoolean,
               .help = "true: make an alias file \"… alias\" (then \"… alias 2\" … \"… alias "
                       "99\") beside each item: a Desktop Entry link file to the item. An "
                       "existing file is never replaced"},
              {.key = "creatingSlimAlias", .term = "creating slim alias", .code = FourCCOf("eAlS"),
               .type = ArgType::kBoolean,
               .help = "as 'creating alias', without an icon in the alias file"},
              {.key = "creatingZipAt", .term = "creating zip at", .code = FourCCOf("eZip"),
               .type = ArgType::kAnything,
               .help = "true: a zip archive beside each item (report.txt → report.zip, "
                       "a.zip → a.zip.zip); a file: one archive there (\".zip\" added when "
                       "missing) holding the item, or, for several items on one volume, a "
                       "folder named after the archive holding them all",
               .names_files = true},
              {.key = "creatingLinkIn", .term = "creating link in", .code = FourCCOf("eLnk"),
               .type = ArgType::kFile,
               .help = "make a hard link of each item in this folder (a folder item becomes a "
                       "folder of hard links)"},
              {.key = "creatingSymlinkIn", .term = "creating symlink in", .code = FourCCOf("eSym"),
               .type = ArgType::kFile,
               .help = "make a symbolic link to each item's full path in this folder"},
              {.key = "overwritingChoice", .term = "overwriting", .code = FourCCOf("eOvr"),
               .type = ArgType::kEnumeration, .enumeration = "overwriting choice",

               .help = "what to do when a destination exists: no (error), yes (replace in "
                       "place), make unique (numbered name), anything else skips the item. "
                       "Moving an item onto itself with yes leaves it where it is and answers "
                       "it. Locked items are never renamed, moved, replaced or deleted "
                       "(\"Operation not permitted\")", .default_text = "no"},
              {.key = "returnPosix", .term = "returning posix paths", .code = FourCCOf("ePsx"),
               .type = ArgType::kBoolean,
               .help = "answer POSIX path texts instead of file references", .default_text = "false"},
          },
      .result = "list of the new items (file references, or POSIX paths); an empty list for "
                "the Trash and for deletion, and when an item was skipped",
      .help = "Applies exactly one file operation to a file or a list of files, in list order, "
              "stopping at the first error (earlier items stay done, nothing is undone): "
              "rename, move, duplicate, move to the Trash, delete, make folders, make aliases, "
              "zip archives, hard links or symbolic links. An existing destination is never "
              "replaced unless 'overwriting' says yes; a replacement goes through a temporary "
              "\"….tovrintemp\" item and an atomic exchange, and where the file system cannot "
              "exchange the error carries its errno (\"Unable to complete operation; error "
              "N\") and nothing is lost. An empty list answers an empty list at once; a list "
              "holding anything but files is refused (1191) before any item is touched. "
              "Locked items are refused with \"Operation not permitted\" by every operation "
              "that would rename, move, replace or delete them (a folder is deleted only when "
              "nothing inside it is locked). Alias files are Desktop Entry links "
              "(Type=Link, URL=file://…). Several items zipped into one archive are gathered "
              "by hard links in a private folder of the temporary folder "
              "(TovrinStuff-<uid>), or beside the archive when the items are on another "
              "volume; that folder is always removed.",
      .make = MakeCommand<ManageFile>,
  });
});

}  // namespace
}  // namespace tovrin
