// Dictionary rows of find text, modify string, replace string and clean string.
#include "commands/text/clean_string.h"
#include "commands/text/find_it.h"
#include "commands/text/munge_text.h"
#include "commands/text/replace_string.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// Event class shared by the four commands below, so the event_id is what tells them apart: 'aFnd',
// 'aMng', 'aRep' and 'aCln'. A new command in this suite needs an event_id that none of these has.
// Argument codes have to differ just within their own command: 'aIn ' and 'aRpw' serve both find
// text and replace string. A code is four characters long, which is why 'aIn ' ends in a space;
// dropping that space would change the code.
constexpr FourCC kSuite = FourCCOf("Tovr");

// Constructing this namespace-scope object hands the lambda over during static initialization;
// nothing else here refers to it by name, because the construction itself is the effect. The
// lambda captures nothing and reads only compile-time constants and string literals, so it doesn't
// depend on the order in which other files' objects are set up. The using-directive inside it
// keeps the munge names (kUpper, kTrim and so on) out of the surrounding namespace. The literals
// live as long as the process, so a pointer to one of them stays valid after the lambda has
// returned.
const DictionaryRows kRows([](Dictionary& d) {
  using namespace munge;
  // The name "string modification" ties these rows to the 'doing' argument of modify string, which
  // repeats it in its enumeration field; rename both together. The help restates rules coded in
  // text_transforms.cpp, so a change to IsUrlLegal, XmlUnescape or StandardizePath needs a
  // matching change here and in the long help of modify string. Order matters when modifications
  // are combined: a<b through 'xml escape' and then 'url encode all' is first a&lt;b and then
  // a%26lt%3Bb, while the opposite order gives a%3Cb, in which 'xml escape' finds nothing to
  // replace.
  d.AddEnumeration({
      .name = "string modification",
      .enumerators =
          {
              {"upper case", kUpper, "full Unicode upper case, no locale"},
              {"lower case", kLower, "full Unicode lower case, no locale"},
              {"capitalize words", kCapitalize,
               "the first character of each word (a run of characters between white space "
               "and line breaks) in title case, the rest in lower case"},
              {"trim", kTrim, "white space and line breaks removed from both ends"},
              {"pad", kPad,
               "cut to 'pad length' UTF-16 code units, or extended to it by repeating the "
               "'pad string'"},
              {"url encode", kUrlEncode,
               "percent escapes (upper-case hex) of the UTF-8 bytes of every character but "
               "the letters A–Z a–z, the digits and - . _ ~ ! # $ & ' ( ) * + , / : ; = ? @; "
               "a text with an unpaired surrogate is error 1030"},
              {"url encode all", kUrlEncodeAll,
               "as 'url encode', and : / ? @ ; , & = + $ are escaped too"},
              {"url decode", kUrlDecode,
               "percent escapes replaced by their bytes, read as UTF-8; a malformed escape "
               "or bytes that are not UTF-8 is error 1029"},
              {"xml escape", kXmlEscape, "& < > \" ' as &amp; &lt; &gt; &quot; &apos;"},
              {"md5", kMd5, "MD5 of the UTF-8 bytes, 32 lower-case hex digits"},
              {"icu transform", kTransform,
               "the ICU transform named by 'transform', reversed with 'inverse transform'"},
              {"parse csv", kCsv, "rows of comma-separated fields; ends the processing"},
              {"curl quotes", kCurlQuotes, "straight quotes and apostrophes made typographic"},
              {"straighten quotes", kStraightenQuotes, "typographic quotes made straight"},
              {"hex to text", kHexToAny, "ICU transform Hex-Any (\\u0041 and the like to characters)"},
              {"xml unescape", kXmlUnescape,
               "the five predefined entities and decimal or hex character references to "
               "characters; unknown entities and malformed references stay as they are"},
              {"to xml decimal", kToXmlDecimal,
               "every character outside printable ASCII as &#NNN;"},
              {"to xml hex", kToXmlHex, "every character outside printable ASCII as &#xHHHH;"},
              {"standardize path", kStandardizePath,
               "leading ~ or ~user expanded, empty and . components removed, .. resolved "
               "textually in absolute paths (relative paths keep them), no trailing slash; "
               "the file system is not consulted"},
              {"parse tsv", kTsv,
               "rows of tab-separated fields, one per paragraph; ends the processing"},
              {"tidy spaces", kTidySpaces,
               "spaces removed at the start and end of lines, runs of spaces made one"},
              {"remove blank lines", kRemoveBlankLines,
               "lines that are empty or hold only spaces and tabs removed"},
          },
  });

  // The presence of 'replacing with' selects the mode, so an empty replacement deletes the matches
  // instead of searching. The pattern is marked optional because its absence has an error number
  // of its own, 1014. In search mode (\d)(\w) on 1a answers 1a for capture group 0, a for group 2,
  // and the list 1a, 1, a for -1. With 'between matches' a comma pattern on a,b,c has two matches
  // and three pieces. Passing the flag i alone also turns multi-line off, so ^ then matches just
  // at the start of the text; im keeps both.
  d.AddCommand({
      .class_name = "TVRFindIt",
      .term = "find text",
      .event_class = kSuite,
      .event_id = FourCCOf("aFnd"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = true,
                 .help = "the regular expression (ICU syntax); missing or empty is error 1014"},
      .args =
          {
              {.key = "stringToSearch", .term = "in", .code = FourCCOf("aIn "),
               .type = ArgType::kAnything,
               .help = "a text, a list of texts (nested lists in replace mode), a file or a "
                       "list of files (read as UTF-8, else Mac OS Roman; never changed). "
                       "Missing is error 1011"},
              {.key = "replacementPattern", .term = "replacing with", .code = FourCCOf("aRpw"),
               .type = ArgType::kText,
               .help = "replace mode: every match is replaced by this template ($n inserts "
                       "group n, $0 the whole match, \\ takes the next character literally); "
                       "even an empty text selects replace mode, and the answer has the "
                       "shape of 'in'. Values in 'in' that are not text come back unchanged"},
              {.key = "regExOptions", .term = "regex flags", .code = FourCCOf("aFlg"),
               .type = ArgType::kText,
               .help = "letters, case-sensitive: i case-insensitive, x comments, s dot "
                       "matches line ends, m multi-line ^ and $, w Unicode word boundaries. "
                       "Given, exactly the letters found are set (no m: no multi-line)",
               .default_text = "multi-line alone"},
              {.key = "captureNumber", .term = "capture group", .code = FourCCOf("aCap"),
               .type = ArgType::kInteger,
               .help = "search mode: 0 the whole match, k group k (a group above the "
                       "pattern's count is error 1019 when anything matches), -1 a list of "
                       "the whole match and every group; below -1 is error 1013",
               .default_text = "0"},
              {.key = "invertFlag", .term = "between matches", .code = FourCCOf("aInv"),
               .type = ArgType::kBoolean,
               .help = "search mode: answer the pieces before, between and after the "
                       "matches (one more than there are matches)",
               .default_text = "false"},
          },
      .result = "search mode: a list of matches (for a list, one such list per item); "
                "replace mode: the text(s) with every match replaced",
      .help = "Finds a regular expression (ICU syntax) in a text, a list of texts or the "
              "text of files, and answers the matches, one capture group, all groups (a "
              "group that took no part gives an empty text) or the pieces between matches; "
              "with 'replacing with', the text with every match replaced. A pattern that "
              "does not compile, a malformed replacement template and a match that runs "
              "away (minutes of backtracking) are error 1018 with the engine's description. "
              "Search mode: an unreadable file is error 1012, an 'in' that is not text or a "
              "list is 1011, a list item that is not text 1012; replace mode: an unreadable "
              "file is 1015, and a replaced text that would pass 268435456 UTF-16 units is "
              "1020.",
      .make = MakeCommand<FindIt>,
  });

  // 'doing' is typed kAnything because it takes an enumerator, a code, a term as text or a list of
  // these; the enumeration field still names the accepted terms. The pad and transform arguments
  // matter just to 'pad' and 'icu transform'. Padding abc to 8 with 12 gives abc12121, the last
  // repeat being cut, and a length of 2 gives ab. Put a parse last, since modifications listed
  // after it don't run. The CSV line a, "b ""c""", has two fields, a and b "c". The TSV text a,
  // tab, b, LF, LF, c, LF has three rows, the middle one a single empty text.
  d.AddCommand({
      .class_name = "TVRMungeText",
      .term = "modify string",
      .event_class = kSuite,
      .event_id = FourCCOf("aMng"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, a list (nesting kept), a file (its text; the file is not "
                         "changed); any other value comes back unchanged"},
      .args =
          {
              {.key = "stringMungeOption", .term = "doing", .code = FourCCOf("aDoi"),
               .type = ArgType::kAnything, .enumeration = "string modification",
               .help = "one modification or a list of them, applied in order (an "
                       "enumerator, its code, or its term as text); codes of no "
                       "modification are skipped. 'parse csv' and 'parse tsv' end the "
                       "processing with their rows",
               .default_text = "none: the text comes back unchanged"},
              {.key = "padString", .term = "pad string", .code = FourCCOf("aPds"),
               .type = ArgType::kText,
               .help = "what 'pad' repeats; empty while padding is needed is error 1028",
               .default_text = "\" \""},
              {.key = "padLength", .term = "pad length", .code = FourCCOf("aPdl"),
               .type = ArgType::kInteger,
               .help = "the length 'pad' gives, in UTF-16 code units; negative, or above "
                       "16777216 while padding is needed, is error 1027",
               .default_text = "20"},
              {.key = "transformName", .term = "transform", .code = FourCCOf("aTrn"),
               .type = ArgType::kText,
               .help = "an ICU transform identifier or compound identifier for 'icu "
                       "transform' (e.g. \"Latin-ASCII\", \"NFD; [:Nonspacing Mark:] Remove; "
                       "NFC\"); missing is error 1024, one ICU cannot make error 1025"},
              {.key = "transformInverse", .term = "inverse transform", .code = FourCCOf("aTri"),
               .type = ArgType::kBoolean, .help = "run the transform in reverse",
               .default_text = "false"},
          },
      .result = "the modified text (a list of rows after a parse); lists keep their shape",
      .help = "Applies a sequence of modifications to a text, to every text in a (nested) "
              "list or to the text of a file. The modifications, by term: upper case, lower "
              "case (full Unicode mappings, no locale); capitalize words (first character of "
              "each run between white space in title case, the rest lower case); trim; pad "
              "(cut or extend to 'pad length' UTF-16 units by repeating 'pad string'); url "
              "encode (percent escapes of the UTF-8 bytes of everything but A-Z a-z 0-9 and "
              "- . _ ~ ! # $ & ' ( ) * + , / : ; = ? @), url encode all (: / ? @ ; , & = + $ "
              "escaped too), url decode; xml escape, xml unescape (the five predefined "
              "entities and character references; unknown entities and malformed references "
              "stay as they are); md5 (32 lower-case hex digits of the UTF-8 bytes); icu "
              "transform; hex to text (Hex-Any); to xml decimal, to xml hex (characters "
              "outside printable ASCII as references); curl quotes, straighten quotes; "
              "standardize path (a leading ~ or ~user expanded, empty and . components "
              "removed, .. resolved textually in absolute paths and kept in relative ones, no "
              "trailing slash; the file system is not consulted); tidy spaces; remove blank "
              "lines; parse csv, parse tsv (both end the processing with their rows). CSV: "
              "quotes switch quoting and a doubled quote inside quotes is one quote; white "
              "space after a comma is skipped; a trailing comma adds no field; blank lines "
              "make no rows. TSV: paragraphs end at LF, CR, CR LF, U+0085 or U+2029 (U+2028 "
              "stays in its field); a final break starts no row; an empty paragraph between "
              "two breaks is a row of one empty text. Errors: 1021-1023 a fixed transform "
              "failed, 1024 'icu transform' without 'transform', 1025 a transform ICU cannot "
              "make, 1026 an unreadable file, 1027 a pad length below 0 (or above 16777216 "
              "while padding), 1028 an empty pad string while padding, 1029 a url decode of "
              "a malformed escape or of bytes that are not UTF-8, 1030 a url encode of a "
              "text holding an unpaired surrogate.",
      .make = MakeCommand<MungeText>,
  });

  // Key and code of 'in' and 'replacing with' are those of find text, but here both are required,
  // and the replacement is literal: $1 is inserted as those two characters. The two comparison
  // switches are independent. By default CAFE matches cafe but not café; 'ignoring diacriticals'
  // adds the match with café, and 'case matters' takes the one with CAFE away. Neither switch
  // affects whether a precomposed é equals e followed by a combining acute, which match in any
  // case. 'only last' turns a-b-c, with - replaced by +, into a-b+c. The two 'only' switches
  // exclude each other, so both being true is an error, not a choice of one.
  d.AddCommand({
      .class_name = "TVRReplaceString",
      .term = "replace string",
      .event_class = kSuite,
      .event_id = FourCCOf("aRep"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "the text to find, taken literally; an empty one is never found"},
      .args =
          {
              {.key = "stringToSearch", .term = "in", .code = FourCCOf("aIn "),
               .type = ArgType::kAnything, .optional = false,
               .help = "a text, a list (nesting kept), a file (its text; the file is not "
                       "changed); any other value comes back unchanged"},
              {.key = "replacementPattern", .term = "replacing with", .code = FourCCOf("aRpw"),
               .type = ArgType::kText, .optional = false,
               .help = "what each occurrence becomes, taken literally"},
              {.key = "caseMatters", .term = "case matters", .code = FourCCOf("aCas"),
               .type = ArgType::kBoolean,
               .help = "compare exactly; by default letters match after Unicode case "
                       "folding (‹ß› matches ‹ss›)",
               .default_text = "false"},
              {.key = "diacriticalFlag", .term = "ignoring diacriticals", .code = FourCCOf("aDia"),
               .type = ArgType::kBoolean,
               .help = "compare ignoring the combining marks of the canonical decomposition "
                       "(‹é› matches ‹e›)",
               .default_text = "false"},
              {.key = "onlyFirst", .term = "only first", .code = FourCCOf("aFst"),
               .type = ArgType::kBoolean, .help = "replace only the first occurrence",
               .default_text = "false"},
              {.key = "onlyLast", .term = "only last", .code = FourCCOf("aLst"),
               .type = ArgType::kBoolean,
               .help = "replace only the last occurrence; with 'only first' error 1062",
               .default_text = "false"},
          },
      .result = "the text(s) after replacement, in the shape of 'in'",
      .help = "Replaces a literal text by another in a text, each text of a (nested) list "
              "or the text of a file. Comparison is case-insensitive unless 'case matters'; "
              "canonically equivalent texts (precomposed and decomposed accents) always "
              "match, and an occurrence never splits a character. The text to find, 'in' "
              "and 'replacing with' are required (error -1715). An unreadable file is "
              "error 1061; a result that would pass 268435456 UTF-16 units is error 1063.",
      .make = MakeCommand<ReplaceString>,
  });

  // Builds the argument rows of clean string, which are all Boolean and differ just in their
  // names, code and wording. Four of the five parameters are plain C strings, so the compiler
  // can't notice two of them swapped: keep the order key, term, code, help, default. The strings
  // have to outlive the call, which the literals passed below do. The lambda needs no captures and
  // is used just for the command that follows; an argument of another type would be written out in
  // full, as in the other commands.
  auto clean_switch = [](const char* key, const char* term, FourCC code, const char* help,
                         const char* default_text) {
    // Fields left out here, such as optional and enumeration, keep the defaults that ArgSpec gives
    // them. Designated initializers have to follow the order in which the members are declared, so
    // a field added here goes in its declared place. The default is wording for the reader and
    // need not be a Boolean: 'spacing dashes' says "neither", because leaving it out is a third
    // state beside true and false. For a — b, true keeps one space on each side, false gives a—b,
    // and leaving it out does neither.
    return ArgSpec{.key = key, .term = term, .code = code, .type = ArgType::kBoolean,
                   .help = help, .default_text = default_text};
  };
  // The order given in the help is part of the behaviour. CR LF has to become CR before single
  // line feeds do, or each CR LF would end as two returns and show an empty line. Double hyphens
  // become em dashes before the en dash step, or --5 would become a hyphen and an en dash before
  // the 5. Tabs turn into spaces and tags go before spaces are tidied, so what they leave at a
  // line's edge is removed too. Defaults are mixed: 'keeping empty lines' and 'curling quotes' are
  // on, so a caller passes false to change them.
  d.AddCommand({
      .class_name = "TVRCleanString",
      .term = "clean string",
      .event_class = kSuite,
      .event_id = FourCCOf("aCln"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, a list (nesting kept), a file (its text; the file is not "
                         "changed); any other value comes back unchanged"},
      .args =
          {
              clean_switch("LFLikeCR", "line feeds as returns", FourCCOf("aLfc"),
                           "true: every line feed becomes a carriage return", "false"),
              clean_switch("tabsLikeSpaces", "tabs as spaces", FourCCOf("aTab"),
                           "true: every tab becomes a space", "false"),
              clean_switch("tagsRemoved", "removing tags", FourCCOf("aTag"),
                           "true: tags of one character (<b>, <i>) are removed", "false"),
              clean_switch("dashesSpaced", "spacing dashes", FourCCOf("aDsh"),
                           "true: one space each side of every em dash; false: spaces "
                           "around em dashes removed",
                           "neither"),
              clean_switch("endashesBeforeNumerals", "en dashes before numerals",
                           FourCCOf("aEnd"), "true: a hyphen before a digit becomes an en dash",
                           "false"),
              clean_switch("emptyLines", "keeping empty lines", FourCCOf("aEmp"),
                           "false: runs of carriage returns become one", "true"),
              clean_switch("curledQuotes", "curling quotes", FourCCOf("aCrl"),
                           "false: quotes stay straight", "true"),
          },
      .result = "the cleaned text(s), in the shape of the direct parameter",
      .help = "Tidies typed text in a fixed order: CR LF to CR; optionally LF to CR; -- to "
              "an em dash; optionally tabs to spaces and one-letter tags removed; spaces at "
              "line starts and ends removed; em dashes spaced or unspaced; runs of spaces "
              "made one; optionally en dashes before digits; optionally runs of carriage "
              "returns made one; quotes curled unless 'curling quotes' is false. An "
              "unreadable file is error 1261.",
      .make = MakeCommand<CleanString>,
  });
});

}  // namespace
}  // namespace tovrin
