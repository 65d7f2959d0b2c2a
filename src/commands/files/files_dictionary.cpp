// Dictionary rows of enumerate folder, get file info, modify file, file path from,
// parsed path and sort list of files, with the file-information and parsed-path record
// types and the file sort attributes.
#include "commands/files/file_info_commands.h"
#include "platform/content_types.h"
#include "scripting/dictionary.h"

#include <string>

namespace tovrin {
namespace {

// Event class shared by the command rows below, all six of them: with it equal, the event_id alone
// tells the commands apart, so no two rows may carry the same one. The ids in use are fEnu, fInf,
// fMod, fPth, fPrs and fSrt. A change here moves all six commands to a new class at once, while
// the argument codes, record types and sort attributes, which do not use it, keep theirs.
constexpr FourCC kSuite = FourCCOf("Tovr");

// Builds the row of one enumerate folder filter. The type is kAnything because a filter takes two
// shapes: the plain value, or a list whose first item is false, which turns the test round; a row
// of type text or date would describe just the first. For example {false, "txt"} given to match
// extensions keeps the items with another extension, while "txt" keeps those that have it. No
// default text is set, unlike for the boolean switches, so leaving a filter out does not mean
// filtering by some default value. code4 must hold at least four characters.
ArgSpec FileFilter(const char* key, const char* term, const char* code4, const char* help) {
  // Reads the first four characters one by one, so "fPfx" becomes the bytes f, P, f, x in that
  // order; anything after the fourth is ignored. A literal of three would put its closing zero
  // into the code, and a shorter one would be read beyond its end. The casts to uint8_t matter for
  // characters outside ASCII: where char is signed these are negative, and the cast gives back the
  // byte value, 0x80 as 128 rather than -128.
  FourCC c = FourCCBytes(uint8_t(code4[0]), uint8_t(code4[1]), uint8_t(code4[2]), uint8_t(code4[3]));
  // Designated initializers must stand in the order in which ArgSpec declares its members, so a
  // member added to this line has to go in its declared place. Members not named here, such as
  // default_text and enumeration, take the defaults of ArgSpec; the boolean rows below set the
  // former and two rows of the sort command the latter. The help pointer is passed on as given,
  // and callers hand in string literals or a text with static lifetime, as ConformHelp() returns.
  return {.key = key, .term = term, .code = c, .type = ArgType::kAnything, .help = help};
}

// The help of conformToUTI names every well-known identifier that is mapped.
const char* ConformHelp() {
  // A function-local static is built on the first call and kept until the program ends, which
  // gives the returned pointer a text to point into; with a plain local the pointer would dangle
  // as soon as the function returned. Being initialized at the call also means that this string
  // exists whenever the rows ask for it, whatever order the globals of different source files are
  // constructed in. It is put together at run time because the identifiers come from
  // WellKnownTypeIdentifiers(), so the help follows that list without a second copy to maintain by
  // hand.
  static const std::string help =
      std::string("keep the items whose content type conforms to one of these: MIME types or "
                  "well-known identifiers; a type conforms to its parents in the shared MIME "
                  "database (text/x-csrc and text/csv to text/plain, image/svg+xml to "
                  "application/xml), and so it conforms to an identifier mapped onto any of "
                  "them. {false, …} keeps the others. Mapped identifiers: ") +
      WellKnownTypeIdentifiers() + ".";
  // The string keeps ownership: callers get a pointer into its buffer and must not free it.
  // Repeated calls return the same pointer, since the static is const and its buffer is not
  // reallocated. Making it modifiable and appending to it later could move the buffer and leave a
  // pointer handed out earlier dangling.
  return help.c_str();
}

// Builds the returnPosix row for enumerate folder, file path from and sort list of files, so that
// the three share one key, term, code and default. The help is a parameter because the answers
// differ: file path from standardizes its paths before it returns them as texts. The key has to
// equal the string a command looks up; FilePathFrom asks for argument("returnPosix"), and a key
// changed here alone would leave that lookup without its argument, so scripts asking for texts
// would get file references.
ArgSpec ReturnPosixArg(const char* help) {
  // The default is given as text, "false", like the other defaults in these rows. It agrees with
  // the way FilePathFrom reads the argument: a null pointer, a value that is not a number and a
  // false one all leave its posix flag false, so leaving the argument out and passing false give
  // the same answer. A default of "true" here would therefore contradict the code that runs when
  // the argument is absent.
  return {.key = "returnPosix", .term = "returning POSIX", .code = FourCCOf("fPsx"),
          .type = ArgType::kBoolean, .help = help, .default_text = "false"};
}

// The lambda receives the dictionary and adds the record types first, then the sort enumeration,
// then the commands. kRows itself is not used by name; constructing it is what hands over the
// rows. A row ties script-side names to code: .term and .code are what a script uses, .key is the
// string the command passes to argument(), so a key must change in both places. In a record type
// the key matches the entry built in C++ and KeywordRecord replaces it by the code, so an entry
// "name" comes out labelled «pnam», while a key spelled differently keeps its plain label.
const DictionaryRows kRows([](Dictionary& d) {
  // ---------------------------------------------------------------- record types
  d.AddRecordType({
      .name = kFileInfoRecordType,
      .code = FourCCOf("fInR"),
      .fields =
          {
              {"name", FourCCOf("pnam"), ArgType::kText,
               "the last path component, a \":\" in it shown as \"/\""},
              {"nameExtension", FourCCOf("nmxt"), ArgType::kText,
               "the text after the last \".\" of the name; empty when there is none"},
              {"nameStub", EnumCode('c', 'p', 'c'), ArgType::kText,
               "the name without its extension, \":\" shown as \"/\""},
              {"displayedName", FourCCOf("dnam"), ArgType::kText,
               "the name as a file manager shows it (in the file-name encoding of the system)"},
              {"POSIXPath", FourCCOf("posx"), ArgType::kText, "the item's POSIX path"},
              {"container", FourCCOf("ctnr"), ArgType::kFile,
               "the folder holding the item (missing value for the root)"},
              {"disk", FourCCOf("cdis"), ArgType::kFile,
               "the root of the mounted volume holding the item"},
              {"labelIndex", FourCCOf("labi"), ArgType::kInteger,
               "colour label 0–7, 0 for none (extended attribute user.tovrin.label)"},
              {"locked", FourCCOf("aslk"), ArgType::kBoolean,
               "locked: the inode's immutable flag, or Tovrin's own lock"},
              {"kind", FourCCOf("kind"), ArgType::kText,
               "the localized description of the item's content type"},
              {"typeIdentifier", FourCCOf("utid"), ArgType::kText,
               "the item's content type (a MIME type such as text/plain or inode/directory)"},
              {"directoryFolder", EnumCode('c', 'p', 'a'), ArgType::kBoolean,
               "the item is a directory (packages included); a link to one is not"},
              {"packageFolder", FourCCOf("pkgf"), ArgType::kBoolean,
               "the item is a package: a directory with a bundle extension (app, bundle, …)"},
              {"visible", FourCCOf("pvis"), ArgType::kBoolean,
               "false for a name beginning with \".\" or listed in its folder's .hidden file"},
              {"aliasStatus", EnumCode('c', 'p', '3'), ArgType::kBoolean,
               "the item is an alias file (a Desktop Entry link to a file)"},
              {"aliasOriginal", EnumCode('c', 'p', 'b'), ArgType::kFile,
               "the original an alias file points to, or missing value"},
              {"stationery", FourCCOf("pspd"), ArgType::kBoolean,
               "the stationery flag (extended attribute user.tovrin.stationery)"},
              {"size", FourCCOf("ptsz"), ArgType::kInteger,
               "logical size in bytes; for folders missing value unless a total is asked for"},
              {"physicalSize", FourCCOf("phys"), ArgType::kInteger,
               "bytes allocated on disk; missing value for folders"},
              {"creationDate", FourCCOf("ascd"), ArgType::kDate,
               "birth time, or missing value where the filesystem keeps none"},
              {"modificationDate", FourCCOf("asmo"), ArgType::kDate,
               "last change of the contents"},
              {"lastAccessDate", EnumCode('c', 'p', '6'), ArgType::kDate,
               "last access to the contents"},
              {"symbolicLink", EnumCode('c', 'p', 'd'), ArgType::kBoolean,
               "the item is a symbolic link"},
              {"linkCount", EnumCode('c', 'p', 'e'), ArgType::kInteger,
               "number of hard links to the item"},
              {"defaultApplication", FourCCOf("asda"), ArgType::kFile,
               "the desktop file of the application that opens the item, or missing value"},
              {"owner", FourCCOf("fOwn"), ArgType::kText, "account name of the item's owner"},
              {"group", FourCCOf("fGrp"), ArgType::kText, "account name of the item's group"},
              {"ownerPrivs", FourCCOf("fOPr"), ArgType::kText,
               "the owner's permissions as three characters: rwx, r-x, …"},
              {"groupPrivs", FourCCOf("fGPr"), ArgType::kText, "the group's permissions (rwx, …)"},
              {"everyonesPrivs", FourCCOf("fEPr"), ArgType::kText,
               "everyone else's permissions (rwx, …)"},
          },
      .help = "Facts about a file or folder, from get file info. Asking for privileges info "
              "(«eÂe0») in including only selects the five ownership entries.",
  });
  // Three fields, name, nameExtension and nameStub, carry the same codes as in the file
  // information record, so a script reads them by the same property whichever record it holds;
  // changing a code in one place would split them. The containing folder has its own code, fCon
  // against ctnr, and is a text here where the other record holds a file reference. For "/a/b.txt"
  // the name is "b.txt", the extension "txt", the stub "b", nameStubPath "/a/b" and pathComponents
  // "/", "a", "b.txt", the last a list because it holds one text per component.
  d.AddRecordType({
      .name = kParsedPathRecordType,
      .code = FourCCOf("fPaR"),
      .fields =
          {
              {"name", FourCCOf("pnam"), ArgType::kText, "the last component"},
              {"nameExtension", FourCCOf("nmxt"), ArgType::kText,
               "the extension of the last component"},
              {"nameStub", EnumCode('c', 'p', 'c'), ArgType::kText,
               "the last component without its extension"},
              {"containingItem", FourCCOf("fCon"), ArgType::kText,
               "the containing folder's path, in the notation of the input"},
              {"nameStubPath", FourCCOf("fNSP"), ArgType::kText,
               "the whole path without the last component's extension"},
              {"pathComponents", FourCCOf("fPCs"), ArgType::kListOfText,
               "the components (a POSIX path's first is \"/\")"},
          },
      .help = "The parts of a path text, from parsed path.",
  });

  // The argument "by" of sort list of files names this enumeration in its .enumeration member, and
  // its default_text, "name", is the first term here, so renaming either means changing both rows.
  // The codes run from 'c','e','1' to 'c','e','8' and differ in the last character alone, so a new
  // attribute needs an unused one. size and physical size are separate because they can order
  // files differently: a one-byte file on a file system with 4096-byte blocks commonly has size 1
  // and physical size 4096, and a sparse file can occupy less than its size.
  d.AddEnumeration({
      .name = "file sort attribute",
      .enumerators =
          {
              {"name", EnumCode('c', 'e', '1'), "the last path component (the default)"},
              {"kind", EnumCode('c', 'e', '2'), "the localized description of the content type"},
              {"modification date", EnumCode('c', 'e', '3'), "last change of the contents"},
              {"creation date", EnumCode('c', 'e', '4'), "birth time"},
              {"access date", EnumCode('c', 'e', '5'), "last access to the contents"},
              {"physical size", EnumCode('c', 'e', '6'), "bytes allocated on disk"},
              {"size", EnumCode('c', 'e', '7'), "logical size in bytes"},
              {"type identifier", EnumCode('c', 'e', '8'), "the content type (MIME type)"},
          },
  });

  // ---------------------------------------------------------------- enumerate folder
  d.AddCommand({
      .class_name = "TVREnumerateFolder",
      .term = "enumerate folder",
      .event_class = kSuite,
      .event_id = FourCCOf("fEnu"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "the folder to list",
                 .names_files = true},
      .args =
          {
              {.key = "doRecursion", .term = "recursively", .code = FourCCOf("fRcr"),
               .type = ArgType::kBoolean, .help = "also list the contents of sub-folders, at every depth",
               .default_text = "false"},
              {.key = "withInvisibles", .term = "including invisibles", .code = FourCCOf("fInv"),
               .type = ArgType::kBoolean,
               .help = "also list hidden items (names beginning with \".\" or listed in a "
                       "folder's .hidden file) and walk into hidden folders",
               .default_text = "false"},
              {.key = "listingPackages", .term = "listing packages", .code = FourCCOf("fPkg"),
               .type = ArgType::kBoolean,
               .help = "when recursing, also walk into packages (folders with a bundle extension)",
               .default_text = "false"},
              {.key = "includingFolders", .term = "including folders", .code = FourCCOf("fFld"),
               .type = ArgType::kBoolean,
               .help = "list folders (packages count as files)", .default_text = "true"},
              {.key = "includingFiles", .term = "including files", .code = FourCCOf("fFil"),
               .type = ArgType::kBoolean,
               .help = "list files, links and packages", .default_text = "true"},
              FileFilter("matchPrefix", "match prefix", "fPfx",
                         "keep the items whose name stub (the name without its extension) begins "
                         "with this text, ignoring case; {false, text} keeps the others."),
              FileFilter("matchSuffix", "match suffix", "fSfx",
                         "keep the items whose name stub ends with this text, ignoring case; "
                         "{false, text} keeps the others."),
              FileFilter("matchContains", "match contains", "fCnt",
                         "keep the items whose name stub contains this text, ignoring case; "
                         "{false, text} keeps the others."),
              FileFilter("matchPattern", "match pattern", "fPat",
                         "keep the items whose name stub the ICU regular expression finds a "
                         "match in (case ignored); {false, pattern} keeps the others."),
              FileFilter("matchExtension", "match extensions", "fExt",
                         "keep the items whose extension is exactly (case-sensitive) one of "
                         "these texts, without the \".\"; an empty text matches items with no "
                         "extension; {false, \"txt\", …} keeps the others."),
              FileFilter("conformToUTI", "conform to UTIs", "fUTI", ConformHelp()),
              FileFilter("modifiedBefore", "modified before", "fMdB",
                         "keep the items modified at or before this date; {false, date} keeps "
                         "those modified at or after it."),
              FileFilter("createdBefore", "created before", "fCrB",
                         "the same with the birth time; items whose filesystem keeps none pass."),
              FileFilter("lastAccessedBefore", "last accessed before", "fAcB",
                         "the same with the last access time."),
              ReturnPosixArg("answer POSIX path texts instead of file references"),
          },
      .result = "list of file references (or POSIX paths), in the order the walk finds them: "
                "a folder before its contents",
      .help = "Lists a folder's items, optionally at every depth, keeping those that pass "
              "every filter given. Filters are checked cheapest first; items that cannot be "
              "read are skipped, unreadable sub-folders are not walked, and no order is "
              "imposed within a folder.",
      .make = MakeCommand<EnumerateFolder>,
  });

  // ---------------------------------------------------------------- get file info
  d.AddCommand({
      .class_name = "TVRGetFileInfo",
      .term = "get file info",
      .event_class = kSuite,
      .event_id = FourCCOf("fInf"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file reference or a list of them",
                 .names_files = true},
      .args =
          {
              {.key = "includeExtras", .term = "including folder sizes", .code = FourCCOf("fExs"),
               .type = ArgType::kBoolean,
               .help = "also give folders their total size: every file at any depth, hidden "
                       "ones and package contents included, links counted as themselves",
               .default_text = "false"},
              {.key = "includingOnly", .term = "including only", .code = FourCCOf("fOnl"),
               .type = ArgType::kAnything,
               .help = "the fields wanted, as names (name extension, nameExtension, NAME "
                       "EXTENSION all work), «xxxx» codes or property constants; a text "
                       "counts as a one-item list; privileges info selects the ownership "
                       "entries; name is always given; unknown names select nothing"},
          },
      .result = "a file information record, or a list of them for a list",
      .help = "Answers facts about files and folders: names, paths, folder, volume, type, "
              "flags, dates, sizes, alias original, link count, default application and "
              "ownership. A dangling symbolic link is described, not refused. A package "
              "gets its total size unless including only is given.",
      .make = MakeCommand<GetFileInfo>,
  });

  // ---------------------------------------------------------------- modify file
  d.AddCommand({
      .class_name = "TVRModifyFile",
      .term = "modify file",
      .event_class = kSuite,
      .event_id = FourCCOf("fMod"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "the item to change"},
      .args =
          {
              {.key = "settingName", .term = "setting name", .code = FourCCOf("fSNm"),
               .type = ArgType::kText,
               .help = "a new whole name in the same folder (\"/\" is stored as \":\"); a "
                       "name already taken is refused, nothing is replaced"},
              {.key = "settingExtension", .term = "setting extension", .code = FourCCOf("fSEx"),
               .type = ArgType::kText,
               .help = "a new extension replacing the old one (added when there is none); an "
                       "empty text removes the extension"},
              {.key = "settingNameStub", .term = "setting name stub", .code = FourCCOf("fSSt"),
               .type = ArgType::kText, .help = "a new name stub, the extension kept"},
              {.key = "settingNameSuffix", .term = "adding name suffix", .code = FourCCOf("fSSf"),
               .type = ArgType::kText,
               .help = "text added to the name stub, before the extension"},
              {.key = "settingLabelIndex", .term = "setting label index", .code = FourCCOf("fSLb"),
               .type = ArgType::kInteger, .help = "colour label 0–7 (0 removes it)"},
              {.key = "settingLockedStatus", .term = "setting locked", .code = FourCCOf("fSLk"),
               .type = ArgType::kBoolean,
               .help = "lock or unlock: the immutable flag where it may be set, otherwise "
                       "Tovrin's own lock, which Tovrin's file commands honour"},
              {.key = "settingStationeryFlag", .term = "setting stationery",
               .code = FourCCOf("fSSn"), .type = ArgType::kBoolean,
               .help = "the stationery flag of a regular file; when locking in the same "
                       "call, the flag is written just before the lock"},
          },
      .result = "nothing",
      .help = "Changes one item: at most one change of name, and its label, lock and "
              "stationery flag, in that order. A failing step ends the command; earlier "
              "changes stay. A locked item cannot be renamed (unlock it first, in a call "
              "of its own).",
      .make = MakeCommand<ModifyFile>,
  });

  // ---------------------------------------------------------------- file paths
  d.AddCommand({
      .class_name = "TVRFilePathFrom",
      .term = "file path from",
      .event_class = kSuite,
      .event_id = FourCCOf("fPth"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file reference or a list of them",
                 .names_files = true},
      .args =
          {
              {.key = "addingOn", .term = "adding on", .code = FourCCOf("fAdO"),
               .type = ArgType::kAnything,
               .help = "append a relative path written with \":\" separators (a \"/\" in a "
                       "name becomes \":\"); a text, or a list: one per item of a list, or "
                       "one result per text for a single file"},
              {.key = "addingPosix", .term = "adding POSIX", .code = FourCCOf("fAdP"),
               .type = ArgType::kAnything,
               .help = "append a relative POSIX path; text or list as for adding on"},
              {.key = "addingExtension", .term = "adding extension", .code = FourCCOf("fAdE"),
               .type = ArgType::kAnything,
               .help = "append an extension; text or list as for adding on"},
              {.key = "replacingExtension", .term = "replacing extension",
               .code = FourCCOf("fRpE"), .type = ArgType::kText,
               .help = "replace the extension (added when there is none)"},
              {.key = "insertingString", .term = "inserting", .code = FourCCOf("fIns"),
               .type = ArgType::kText,
               .help = "insert text between the name stub and the extension"},
              {.key = "deletingLast", .term = "deleting last", .code = FourCCOf("fDlL"),
               .type = ArgType::kInteger,
               .help = "go up this many levels (0 asks for nothing; negative changes nothing)"},
              {.key = "deletingExtension", .term = "deleting extension", .code = FourCCOf("fDlE"),
               .type = ArgType::kBoolean, .help = "remove the extension (false asks for nothing)"},
              {.key = "subpathFrom", .term = "subpath from", .code = FourCCOf("fSub"),
               .type = ArgType::kText,
               .help = "the standardized POSIX path after the first occurrence of this text "
                       "(the whole path when it does not occur); answers texts"},
              ReturnPosixArg("answer standardized POSIX path texts instead of file references"),
          },
      .result = "a file reference (or text) for one file with one result, else a list",
      .help = "Derives paths by text operations alone, without touching the file system. "
              "Exactly one operation per call.",
      .make = MakeCommand<FilePathFrom>,
  });
  // The one command here whose direct parameter is declared as text and as required; the others
  // take kAnything and mark it optional, and FilePathFrom, for one, reports a missing one itself
  // with error 1151. names_files is not set, which fits an input that may be a colon-separated
  // path and need not name anything on disk. There is no .args member because the text alone
  // selects the notation: a leading "/" means POSIX, otherwise colons separate. Ignoring one
  // trailing separator gives "/a/b/" the same name as "/a/b", while "/" is kept whole so that the
  // root still has a name.
  d.AddCommand({
      .class_name = "TVRParsedPath",
      .term = "parsed path",
      .event_class = kSuite,
      .event_id = FourCCOf("fPrs"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "a POSIX path (beginning with \"/\") or a colon-separated path"},
      .result = "a parsed path record: name, nameExtension, nameStub, containingItem, "
                "nameStubPath, pathComponents",
      .help = "Splits a path text into its parts, by text alone. One trailing separator is "
              "ignored; \"/\" alone is the root, named \"/\".",
      .make = MakeCommand<ParsedPath>,
  });

  // ---------------------------------------------------------------- sort list of files
  d.AddCommand({
      .class_name = "TVRSortListOfFiles",
      .term = "sort list of files",
      .event_class = kSuite,
      .event_id = FourCCOf("fSrt"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "a list of file references",
                 .names_files = true},
      .args =
          {
              {.key = "orderingOption", .term = "by", .code = FourCCOf("fBy "),
               .type = ArgType::kEnumeration, .enumeration = "file sort attribute",
               .help = "the attribute to sort by; each item's value is read once. Items "
                       "without a value (folders have no sizes, a missing item no dates) "
                       "sort after all others, ascending or descending",
               .default_text = "name"},
              {.key = "listMungeOption", .term = "ordering", .code = FourCCOf("fOrd"),
               .type = ArgType::kEnumeration, .enumeration = "text ordering",
               .help = "how names compare when sorting by name; an unknown code means "
                       "localized order",
               .default_text = "case-insensitive order"},
              {.key = "sortDirection", .term = "ascending", .code = FourCCOf("fAsc"),
               .type = ArgType::kBoolean, .help = "true ascending, false descending",
               .default_text = "true"},
              ReturnPosixArg("answer POSIX path texts instead of file references"),
          },
      .result = "the sorted list",
      .help = "Sorts file references by name, kind, a date, a size or type identifier. "
              "Texts other than names compare literally.",
      .make = MakeCommand<SortListOfFiles>,
  });
});

}  // namespace
}  // namespace tovrin
