// Dictionary rows of splitting and joining, number and date formatting and conversion,
// number summaries and the trigonometric functions.
#include "commands/text/text_convert_commands.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// The event class of each command below; within it the event_id tells them apart, so a new row
// needs an id not yet used here.
constexpr FourCC kSuite = FourCCOf("Tovr");

// The rows are given as a lambda to the constructor of a namespace-scope object that nothing else
// in this file refers to; a row takes effect only through that registration. Each command row ties
// its terms and codes to a class through .make, and its .key strings are the names a command
// passes to argument().
const DictionaryRows kRows([](Dictionary& d) {
  // The name is a key as well as a label: the 'rounding' argument of 'format number' refers to
  // this enumeration by the same string, so the two must change together. Rounded to whole
  // numbers, 2.5 gives 3 up, 2 down, 2 toward zero, 3 as taught in school and 2 to nearest; -2.5
  // gives -2, -3, -2, -3 and -2 in the same order.
  d.AddEnumeration({
      .name = "rounding direction",
      .enumerators =
          {
              {"rounding up", FourCCOf("rndU"), "toward positive infinity (ceiling)"},
              {"rounding down", FourCCOf("rndD"), "toward negative infinity (floor)"},
              {"toward zero", FourCCOf("rndZ"), "toward zero (truncation)"},
              {"as taught in school", FourCCOf("rndS"),
               "to the nearest, halves away from zero"},
              {"to nearest", FourCCOf("rndN"), "to the nearest, halves to the even neighbour"},
          },
  });

  // Splitting "a,b,,c" at "," gives "a", "b", "" and "c"; 'only first' gives "a" and "b,,c", 'only
  // last' "a,b," and "c". SplitString reads an absent flag as false, which is what the
  // default_text entries state. It checks the direct parameter before the options, so error 1131
  // comes ahead of 1132. The limit in the help is kMaxPieces, 1 << 24, written out by hand: change
  // both together. One running total counts the pieces of all texts in a list, so many small
  // splits can reach it too.
  d.AddCommand({
      .class_name = "TVRSplitString",
      .term = "split string",
      .event_class = kSuite,
      .event_id = FourCCOf("bSpl"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, or a list of texts, to split"},
      .args =
          {
              {.key = "splittingString", .term = "splitting at", .code = FourCCOf("bSat"),
               .type = ArgType::kText, .optional = false,
               .help = "the separator; with 'by character', the set of separator characters. "
                       "An empty separator is never found (the text comes back as one piece)"},
              {.key = "byCharacter", .term = "by character", .code = FourCCOf("bByc"),
               .type = ArgType::kBoolean,
               .help = "cut at every character of the separator text, compared exactly "
                       "(the case and diacritical options do not apply)",
               .default_text = "false"},
              {.key = "caseMatters", .term = "case matters", .code = FourCCOf("bCas"),
               .type = ArgType::kBoolean,
               .help = "compare case-sensitively; by default letters match after Unicode "
                       "case folding (‹ß› matches ‹ss›)",
               .default_text = "false"},
              {.key = "ignoreDiacriticals", .term = "ignoring diacriticals",
               .code = FourCCOf("bDia"), .type = ArgType::kBoolean,
               .help = "compare ignoring the combining marks of the canonical decomposition",
               .default_text = "false"},
              {.key = "onlyFirst", .term = "only first", .code = FourCCOf("bFst"),
               .type = ArgType::kBoolean, .help = "split only at the first occurrence",
               .default_text = "false"},
              {.key = "onlyLast", .term = "only last", .code = FourCCOf("bLst"),
               .type = ArgType::kBoolean, .help = "split only at the last occurrence",
               .default_text = "false"},
          },
      .result = "list of texts; for a list of texts, a list of such lists",
      .help = "Splits a text, or each text of a list, at every occurrence of a separator "
              "(or only the first or the last), or at any of a set of characters. Pieces "
              "before a leading and after a trailing separator are empty texts, and so are "
              "pieces between consecutive separators. Comparison is case-insensitive unless "
              "'case matters' (with 'case matters' and without 'ignoring diacriticals' the "
              "cut is at exact occurrences; otherwise canonically equivalent texts match). A direct "
              "parameter or list item that is not a text is error 1131; 'only first' or "
              "'only last' with 'by character', or both together, is error 1132. A split that "
              "would answer more than 16777216 pieces in all is error 1133. An empty list "
              "answers an empty list.",
      .make = MakeCommand<SplitString>,
  });

  // The default_text of 'using' is a sentence, not a value to parse: it tells the user what
  // leaving the argument out means. By the help, joining {{"a", "b"}, {"c", "d"}} using "-" works
  // by columns and gives {"a-c", "b-d"}, while 'do sublists' makes each inner list its own job and
  // gives {"a-b", "c-d"}. The first item picks between a plain and a column join, so a text later
  // in a list of lists is error 1143, and a list later in a list of texts is error 1144.
  d.AddCommand({
      .class_name = "TVRJoinStrings",
      .term = "join strings",
      .event_class = kSuite,
      .event_id = FourCCOf("bJoi"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "a list of texts, or a list of lists of texts to join column by "
                         "column"},
      .args =
          {
              {.key = "insertingString", .term = "using", .code = FourCCOf("bIns"),
               .type = ArgType::kText, .help = "the separator placed between joined texts",
               .default_text = "nothing: the texts are run together"},
              {.key = "ignoringBlanks", .term = "ignoring blanks", .code = FourCCOf("bBlk"),
               .type = ArgType::kBoolean,
               .help = "leave out empty texts (texts of only spaces are kept)",
               .default_text = "false"},
              {.key = "doSublists", .term = "do sublists", .code = FourCCOf("bSub"),
               .type = ArgType::kBoolean,
               .help = "join every item of the list as a job of its own; each must be a list "
                       "(error 1141)",
               .default_text = "false"},
          },
      .result = "text; a list of texts for a column join; a list of results with 'do "
                "sublists'",
      .help = "Joins a list of texts with a separator. A list whose first item is a list is "
              "joined column by column: item 1 of every list, then item 2, and so on, which "
              "needs lists of equal length (error 1142) and only lists (error 1143). A join "
              "meeting an item that is not a text is error 1144. An empty list answers an "
              "empty text.",
      .make = MakeCommand<JoinStrings>,
  });

  // The rounding direction acts at the last digit the pattern shows: with ‹0.00›, 0.125 becomes
  // 0.12 to nearest but 0.13 as taught in school, and -0.125 becomes -0.12 rounding up but -0.13
  // rounding down. The variables in the help stand in the order UserLocale tries them for
  // kNumeric, where the first non-empty one wins. Code bPat also serves the pattern argument of
  // 'format date' and 'convert strings', so argument codes need not be unique across commands,
  // unlike the event ids.
  d.AddCommand({
      .class_name = "TVRFormatNumber",
      .term = "format number",
      .event_class = kSuite,
      .event_id = FourCCOf("bFnm"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a number, or a list (nested at will) holding numbers"},
      .args =
          {
              {.key = "formatString", .term = "using format", .code = FourCCOf("bPat"),
               .type = ArgType::kText,
               .help = "a decimal pattern such as ‹#,##0.00›, with an optional negative "
                       "pattern after ‹;›; an invalid pattern is error 1073",
               .default_text = "the locale's decimal style (grouping, up to three decimals)"},
              {.key = "asWords", .term = "in words", .code = FourCCOf("bWrd"),
               .type = ArgType::kBoolean,
               .help = "spell the number out in words in the user's language (the whole "
                       "value: the rounding direction does not apply)",
               .default_text = "false"},
              {.key = "roundingDirection", .term = "rounding", .code = FourCCOf("bRnd"),
               .type = ArgType::kEnumeration, .enumeration = "rounding direction",
               .help = "how numbers are rounded to the shown precision; any other value "
                       "rounds to nearest, halves to even",
               .default_text = "to nearest"},
          },
      .result = "text, or a list of the same shape; other values come back unchanged",
      .help = "Formats numbers as text in the user's current locale (LC_ALL, LC_NUMERIC or "
              "LANG). 64-bit integers are formatted exactly. A list is formatted item by item "
              "keeping its nesting; values that are not numbers (texts, booleans, dates, "
              "records) come back as they were. 'using format' with 'in words' is error 1072.",
      .make = MakeCommand<FormatNumber>,
  });

  // The default pattern shows the start of 1970 'in GMT' as 1970-01-01 00:00:00 +0000 in a locale
  // with Western digits. Pattern letters are case-sensitive: MM is the month and mm the minutes,
  // so a change to the default must keep their case. The locale variables are those UserLocale
  // tries for kTime, so LC_NUMERIC has no say here. The help documents an unshowable date as an
  // answer without a value, not as an error number, so a script has to test for that itself.
  d.AddCommand({
      .class_name = "TVRFormatDateAsString",
      .term = "format date",
      .event_class = kSuite,
      .event_id = FourCCOf("bFdt"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a date, or a list (nested at will) holding dates"},
      .args =
          {
              {.key = "formatString", .term = "using format", .code = FourCCOf("bPat"),
               .type = ArgType::kText, .help = "a Unicode date pattern",
               .default_text = "yyyy-MM-dd HH:mm:ss Z"},
              {.key = "usingGMT", .term = "in GMT", .code = FourCCOf("bGmt"),
               .type = ArgType::kBoolean,
               .help = "format in the time zone UTC instead of the current one (TZ)",
               .default_text = "false"},
          },
      .result = "text, or a list of the same shape; other values come back unchanged",
      .help = "Formats dates as text in the user's current locale (LC_ALL, LC_TIME or "
              "LANG) and the current time zone. A list is formatted item by item keeping "
              "its nesting; values that are not dates come back as they were. A date beyond "
              "the range the calendar can show makes the command answer no value.",
      .make = MakeCommand<FormatDateAsString>,
  });

  // No one of the three conversions can be marked required, since a command gives just one of
  // them; the choice is left to the command and its errors 1422 to 1425. As presence alone counts,
  // 'as integers false' still asks for integers. Halves go to the even neighbour, so "2.5" gives 2
  // and "3.5" gives 4. Numbers and dates differ in strictness: " 42abc" reads as 42, but a date
  // text must match to its end. With a decimal comma, "3,5" is 3.5 when 'localized' and 3
  // otherwise, because reading stops at the comma.
  d.AddCommand({
      .class_name = "TVRConvertStrings",
      .term = "convert strings",
      .event_class = kSuite,
      .event_id = FourCCOf("bCnv"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, or a list of texts, to convert"},
      .args =
          {
              {.key = "formatString", .term = "to dates using", .code = FourCCOf("bPat"),
               .type = ArgType::kText,
               .help = "convert to dates read with this Unicode date pattern, in the current "
                       "locale and time zone; the whole text must match (fields the pattern "
                       "leaves out are taken from 1970-01-01 00:00:00)"},
              {.key = "asIntegers", .term = "as integers", .code = FourCCOf("bInt"),
               .type = ArgType::kBoolean,
               .help = "convert to integers, rounded to the nearest, halves to even; beyond "
                       "the 64-bit range the value stays a real. Its presence counts, not "
                       "its value"},
              {.key = "asReals", .term = "as reals", .code = FourCCOf("bRea"),
               .type = ArgType::kBoolean,
               .help = "convert to reals. Its presence counts, not its value"},
              {.key = "useLocalized", .term = "localized", .code = FourCCOf("bLoc"),
               .type = ArgType::kBoolean,
               .help = "read numbers with the user's decimal separator (LC_ALL, LC_NUMERIC or "
                       "LANG) instead of \".\"",
               .default_text = "false"},
          },
      .result = "a date, integer or real; for a list, a list of them",
      .help = "Reads texts as dates, integers or reals; exactly one of 'to dates using', 'as "
              "integers' and 'as reals' must be given (errors 1422 to 1425). A number is read "
              "from the start of the text after white space; what follows it is ignored. A "
              "text that is not a date in the pattern is error 1427, one that starts with no "
              "number error 1428, a number too large for a real error 1429. The first "
              "failing text ends the command. An empty list answers an empty list.",
      .make = MakeCommand<ConvertStrings>,
  });

  // {3, -1, 4} answers {6.0, 4.0, -1.0}. The first item settles how the whole list is read: {{1,
  // 2}, 5, {}} skips the 5 and answers {{3.0, 2.0, 1.0}, {0.0, 0.0, 0.0}}, while {5, {1, 2}} is
  // taken as a list of numbers and stops at the inner list with error 1092. An error in a later
  // list discards the summaries already made. The zeros for an empty direct list are integers,
  // whereas those for an empty inner list are reals, hence the two spellings in the help.
  d.AddCommand({
      .class_name = "TVRSummarizeNumbers",
      .term = "summarize numbers",
      .event_class = kSuite,
      .event_id = FourCCOf("bSum"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "a list of numbers, or a list of lists of numbers"},
      .result = "{sum, maximum, minimum} as reals; for a list of lists, a list of such lists",
      .help = "Answers the sum, the largest and the smallest number of a list, or of each "
              "list in a list of lists (items that are not lists are then skipped). An empty "
              "list answers {0, 0, 0}; an empty list inside a list of lists {0.0, 0.0, 0.0}. "
              "A first item that is neither a number nor a list is error 1091, an item of a "
              "summarised list that is not a number error 1092. A sum that is not a number "
              "(infinities of both signs) answers missing value in its place.",
      .make = MakeCommand<SummarizeNumbers>,
  });

  // 'using function' is not marked required, so a command without it can still reach DoTrigOn and
  // get its own error 1272. Matching is exact after trimming: " sin " is accepted, "Sin" is not.
  // Angles are radians, so sin of 90 is about 0.894, not 1. Results outside a function's domain,
  // such as acosh of 0.5, are NaN in the C library and come back as missing value, which keeps the
  // other results of a list in their places. The tangent of a real near pi/2 is huge but finite,
  // because pi/2 has no exact double.
  d.AddCommand({
      .class_name = "TVRDoTrigOn",
      .term = "do trig on",
      .event_class = kSuite,
      .event_id = FourCCOf("bTrg"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a number, or a list of numbers (radians for the trigonometric "
                         "functions)"},
      .args =
          {
              {.key = "usingFunction", .term = "using function", .code = FourCCOf("bFun"),
               .type = ArgType::kText,
               .help = "one of sin, cos, tan, asin, acos, atan, sinh, cosh, tanh, asinh, acosh, "
                       "atanh (exact, case-sensitive; spaces and tabs around it are ignored)"},
          },
      .result = "a real, or a list of reals; missing value where the result is not a number",
      .help = "Applies a trigonometric or hyperbolic function of the C math library to a "
              "number or to every number of a list. Results that are not numbers (asin of 2) "
              "answer missing value; infinities (atanh of 1) answer infinite reals, which the "
              "client prints as «real inf» and, in JSON, as {\"$real\": \"inf\"}. A direct "
              "parameter or item that is not a number is error 1271; an unknown or absent "
              "function error 1272. An empty list answers an empty list.",
      .make = MakeCommand<DoTrigOn>,
  });
});

}  // namespace
}  // namespace tovrin
