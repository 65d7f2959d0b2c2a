// Dictionary rows of the record commands, merging records and property list files.
#include "commands/records/merge_records.h"
#include "commands/records/record_commands.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// The event class of every command row below. Since they share it, event_id alone tells these
// commands apart, so a new row needs an id that no other row here uses.
constexpr FourCC kSuite = FourCCOf("Tovr");

// Builds the row of a required list argument under the key inRecords. The wording, the
// four-character code and the help vary by command: remove entries says "from records" with rFrm,
// while the two value commands say "in records" with vIn.
ArgSpec RecordListArg(const char* term, FourCC code, const char* help) {
  return {.key = "inRecords", .term = term, .code = code, .type = ArgType::kListOfAnything,
          .optional = false, .help = help};
}

// Fills the dictionary it is handed: first the one enumeration, then a row per command. The
// designated initializers have to keep the order in which the struct declares its members, so a
// field added to a row goes in its declared place, not at the end.
const DictionaryRows kRows([](Dictionary& d) {
  // The codes must stay in step with MergeModeFromCode, which has cases for he2 to he5 and lets
  // he1 fall to its default, combine. For x holding 1, 2 and 3 in three records, combine gives 1,
  // both join modes give {1, 2, 3}, and add gives {{1, 2}, 3}. Joining does not weed out repeats:
  // 1, 2, 2 gives {1, 2, 2}. Subtract can leave an empty nested record: {n: {x: 1}} less {n: {x:
  // 1, y: 2}} keeps n, because the two values of n differ as wholes.
  d.AddEnumeration({
      .name = "merge mode",
      .enumerators =
          {
              {"combine", EnumCode('h', 'e', '1'),
               "a label both records have keeps the earlier value (nested records are merged "
               "the same way); labels only the later record has are added (the default)"},
              {"combine and join", EnumCode('h', 'e', '2'),
               "as combine, but differing values are joined: a list is extended by the later "
               "value (a later list is spliced in), anything else becomes the pair {a, b}"},
              {"add", EnumCode('h', 'e', '3'),
               "as combine, but differing values become the two-item list {a, b}, so three "
               "differing values give {{a, b}, c}"},
              {"add and join", EnumCode('h', 'e', '4'),
               "the same as combine and join"},
              {"subtract", EnumCode('h', 'e', '5'),
               "removes from the first record every entry that a later record holds with an "
               "equal value, at every depth of nested records; nothing is added"},
          },
  });

  // With forValues the order follows the given values first and the record second. For {a: 1, b:
  // 2, c: 1}, the values {2, 1} list b, a, c, and {1, 1} list a, c, a, c. Without it each label
  // comes once, in record order.
  d.AddCommand({
      .class_name = "TVRAllLabelsOfRecord",
      .term = "all labels of",
      .event_class = kSuite,
      .event_id = FourCCOf("dLbl"),
      .has_direct = true,
      .direct = {.type = ArgType::kRecord, .optional = false, .help = "the record"},
      .args =
          {
              {.key = "forValues", .term = "for values", .code = FourCCOf("lFor"),
               .type = ArgType::kListOfAnything,
               .help = "list only the labels whose values equal one of these (value equality: "
                       "texts by exact code units, 1 equals 1.0); for each value in turn, every "
                       "label holding it, so a value given twice lists its labels twice"},
          },
      .result = "list of texts: the labels (keyword entries as «xxxx»), in the record's own "
                "order",
      .help = "Lists the labels of a record, or only those that hold given values.",
      .make = MakeCommand<AllLabelsOfRecord>,
  });

  // The key inRecords is a boolean here, unlike the list that RecordListArg declares under the
  // same key. For A {a: 1, b: 2} and B {a: 1, b: 3, c: 4} the answer is {b: 2} and {b: 3, c: 4};
  // with labels only it is an empty record and {c: 4}, since b is in both whatever it holds.
  d.AddCommand({
      .class_name = "TVRCompareRecord",
      .term = "compare record",
      .event_class = kSuite,
      .event_id = FourCCOf("dCmp"),
      .has_direct = true,
      .direct = {.type = ArgType::kRecord, .optional = false, .help = "the first record (A)"},
      .args =
          {
              {.key = "toRecord", .term = "to", .code = FourCCOf("cTo "),
               .type = ArgType::kRecord, .optional = false, .help = "the second record (B)"},
              {.key = "inRecords", .term = "labels only", .code = FourCCOf("cLbl"),
               .type = ArgType::kBoolean,
               .help = "compare labels only: the answer is A without B's labels and B without "
                       "A's labels, whatever the values",
               .default_text = "false"},
          },
      .result = "list of two records: what is left of A and what is left of B once every "
                "label they share with an equal value is taken out of both (two empty records "
                "for equal records)",
      .help = "Reports the entries in which two records differ. Values compare by value "
              "equality: texts by exact code units, so texts that differ only in case "
              "differ.",
      .make = MakeCommand<CompareRecord>,
  });

  // Values and labels pair up by position, and a value that is itself a list stays whole: {1, {2,
  // 3}} with labels a, b gives {a: 1, b: {2, 3}}. Later entries win over earlier ones and over
  // inRecord: values 1, 2 under x, x added to {x: 0, y: 5} leave x as 2 and y as 5.
  d.AddCommand({
      .class_name = "TVRLinkValuesWithLabels",
      .term = "link values",
      .event_class = kSuite,
      .event_id = FourCCOf("dLnk"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the values, kept exactly as they came"},
      .args =
          {
              {.key = "withLabels", .term = "with labels", .code = FourCCOf("lLbl"),
               .type = ArgType::kListOfText, .optional = false,
               .help = "one label per value (a label of the form «xxxx» becomes a keyword "
                       "entry); a label given twice keeps the later value"},
              {.key = "inRecord", .term = "in record", .code = FourCCOf("lRec"),
               .type = ArgType::kRecord,
               .help = "a record to add the entries to; a label it already has takes the new "
                       "value"},
          },
      .result = "record",
      .help = "Builds a record from a list of values and a list of labels: value k under "
              "label k. Error 1390 when the counts differ.",
      .make = MakeCommand<LinkValuesWithLabels>,
  });

  // The direct value has to be a list of lists even for one row: {{1, 2}, {3, 4}} with labels a, b
  // gives {a: 1, b: 2} and {a: 3, b: 4}, while the flat {1, 2} fails with 1395. Rows are judged in
  // order, so {{1}, 5} with two labels reports 1396 for the first row and not 1395 for the second.
  // A fault in a late row means no records come back at all.
  d.AddCommand({
      .class_name = "TVRLinkValueListsWithLabels",
      .term = "link value lists",
      .event_class = kSuite,
      .event_id = FourCCOf("dLkL"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the rows: a list of lists of values"},
      .args =
          {
              {.key = "withLabels", .term = "with labels", .code = FourCCOf("lLbl"),
               .type = ArgType::kListOfText, .optional = false,
               .help = "one label per item of a row; a label given twice keeps the later "
                       "value"},
          },
      .result = "list of records, one per row, in row order",
      .help = "Builds one record per row: item k of the row under label k. Error 1395 when a "
              "row is not a list, 1396 when a row has a different number of items than there "
              "are labels; the first faulty row ends the command.",
      .make = MakeCommand<LinkValueListsWithLabels>,
  });

  // The labels are the direct value and the records an argument, so the two lists are easily
  // swapped. The answer is a list even for a single record: removing a and z from {a: 1, b: 2}
  // gives a list holding {b: 2}. The refusal has the number and wording that WrongKind produces,
  // needed because the declared type, a list of anything, does not check the items.
  d.AddCommand({
      .class_name = "TVRRemoveEntriesFromRecord",
      .term = "remove entries",
      .event_class = kSuite,
      .event_id = FourCCOf("dRmv"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfText, .optional = false,
                 .help = "the labels to remove; labels a record lacks are ignored"},
      .args = {RecordListArg("from records", FourCCOf("rFrm"),
                             "the records (a single record counts as a list of one)")},
      .result = "list of the pruned records, in order",
      .help = "Removes entries by label from every record of a list. An item that is not a "
              "record is refused with error -1700 (“Can’t make … into type record.”).",
      .make = MakeCommand<RemoveEntriesFromRecord>,
  });

  // The recursive flag changes the shape of the answer as well as the search. For {x: 1} and {y:
  // 2}, the label x gives {1, missing value}, so positions still match the records. Recursively,
  // the single record {x: {x: 1}} gives one inner list that holds {x: 1} and then 1, the outer
  // find before the inner one. Only the plain form insists that items are records; the recursive
  // one takes any value.
  d.AddCommand({
      .class_name = "TVRValueForLabel",
      .term = "value for label",
      .event_class = kSuite,
      .event_id = FourCCOf("dVal"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false, .help = "the label"},
      .args =
          {
              RecordListArg("in records", FourCCOf("vIn "),
                            "the records (a single record counts as a list of one); with "
                            "recursively, any values"),
              {.key = "doRecursion", .term = "recursively", .code = FourCCOf("vRec"),
               .type = ArgType::kBoolean,
               .help = "search nested records and lists at any depth: for each item a list "
                       "of every value found under the label, a value found at one level "
                       "before those found inside it",
               .default_text = "false"},
          },
      .result = "list: each record's value for the label, or missing value where it has "
                "none; recursively, a list of lists",
      .help = "Gets one label's value from every record of a list. Without recursively, an "
              "item that is not a record is refused with error -1700.",
      .make = MakeCommand<ValueForLabel>,
  });

  // The outer list follows the records and the inner lists follow the labels. Labels a, b over {a:
  // 1} and {b: 2} give {{1, missing value}, {missing value, 2}}: each inner list is as long as the
  // label list, so a caller can index it by label. This command has no recursive form.
  d.AddCommand({
      .class_name = "TVRValuesForLabel",
      .term = "values for labels",
      .event_class = kSuite,
      .event_id = FourCCOf("dVls"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfText, .optional = false, .help = "the labels"},
      .args = {RecordListArg("in records", FourCCOf("vIn "),
                             "the records (a single record counts as a list of one)")},
      .result = "list of lists: for each record, its value for each label in label order, "
                "or missing value",
      .help = "Gets several labels' values from every record of a list. An item that is not "
              "a record is refused with error -1700.",
      .make = MakeCommand<ValuesForLabel>,
  });

  d.AddCommand({
      .class_name = "TVRValueForKeyPathCommand",
      .term = "value for key path",
      .event_class = kSuite,
      .event_id = FourCCOf("dKey"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "the key path: keys separated by dots; it may not contain a space "
                         "(error 1281)"},
      .args =
          {
              {.key = "ofItem", .term = "of", .code = FourCCOf("kOf "),
               .type = ArgType::kAnything, .optional = false, .help = "the value to look into"},
          },
      .result = "whatever the path gives; no result when it names a label that is absent",
      .help = "Evaluates a key path. On a record a key gives the value under that label; on "
              "a list a key applies to every item and gives the list of results (missing "
              "value where an item has none). Collection operators apply to a list, the rest "
              "of the path naming what to collect from each item (without a rest, the items "
              "themselves): @count, @sum, @avg, @max, @min, @unionOfObjects, "
              "@distinctUnionOfObjects, @unionOfArrays, @distinctUnionOfArrays. @sum of "
              "integers is an integer, @avg a real (0 for no numbers); @max and @min compare "
              "numbers, texts or dates and give no result for an empty list; missing values "
              "are skipped. A record answers @count, @allKeys and @allValues. Texts answer "
              "length, numbers intValue, integerValue, doubleValue, boolValue and "
              "stringValue, any value self. Anything else fails with error 1282, whose "
              "message names the key and the value.",
      .make = MakeCommand<ValueForKeyPathCommand>,
  });

  // MergeRecords looks its argument up as mergeType, so the key here has to match kArgMergeType.
  // An absent argument or one that is not an integer also merges as combine. The item count is
  // checked before the kinds, so a lone value that is not a record reports 1401, not 1402. In add
  // mode the record itself counts as one level: 100 records with differing scalars under one label
  // nest 99 lists and just fit the limit of 100, and one more gives 1403.
  d.AddCommand({
      .class_name = "TVRMergeRecords",
      .term = "merge records",
      .event_class = kSuite,
      .event_id = FourCCOf("dMrg"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the records, at least two (error 1401); every item must be a "
                         "record (error 1402)"},
      .args =
          {
              {.key = "mergeType", .term = "merge mode", .code = FourCCOf("mMod"),
               .type = ArgType::kEnumeration, .enumeration = "merge mode",
               .help = "what happens to a label both records have; a code not listed merges "
                       "as combine",
               .default_text = "combine"},
          },
      .result = "record: the first record with each following one merged into it, in order",
      .help = "Folds a list of records into one. Nested records under a shared label are "
              "merged by the same mode. Labels the first record has keep their places; new "
              "labels follow in the order they are met. In add mode every further differing "
              "value nests the pairs one level deeper; an answer deeper than 100 levels, which "
              "could not be sent back, is refused with error 1403.",
      .make = MakeCommand<MergeRecords>,
  });

  // The file is the direct value and the data an argument. The error tells where the fault lies:
  // 1101 for the top-level value, 1102 for something inside it, 1103 for the writing itself. The
  // new file is made in the target's own folder because a name can be switched in one step only
  // within one file system. The format limits what can be stored: a text with a bell character
  // fails as XML but can be written with binaryFormat true.
  d.AddCommand({
      .class_name = "TVRWritePlistFile",
      .term = "write plist file",
      .event_class = kSuite,
      .event_id = FourCCOf("dWPl"),
      .has_direct = true,
      .direct = {.type = ArgType::kFile, .optional = false,
                 .help = "the file to write; a symbolic link is followed and the file it "
                         "points to is replaced"},
      .args =
          {
              {.key = "listOrRecord", .term = "list or record", .code = FourCCOf("pVal"),
               .type = ArgType::kAnything, .optional = false,
               .help = "the record or list to write (error 1101 otherwise); it may hold "
                       "records, lists, texts, integers, reals, booleans, dates and data, but "
                       "no missing value, file or other object (error 1102)"},
              {.key = "binaryFormat", .term = "binary format", .code = FourCCOf("pBin"),
               .type = ArgType::kBoolean,
               .help = "write the binary format (bplist00) instead of XML",
               .default_text = "false"},
          },
      .result = "nothing",
      .help = "Writes a record or a list to a property list file, replacing the file in one "
              "step (an unnamed file in the same folder, flushed to disk, then put under the "
              "name), so a failed write (error 1103) leaves the old file as it was, a "
              "reader never sees half a file and a crash leaves no temporary file. An existing file keeps its permissions. XML dates are whole seconds, "
              "as the format has them; the binary format keeps fractions. Texts holding "
              "control characters other than tab, line feed and carriage return cannot be "
              "written as XML (error 1102); the binary format holds them.",
      .make = MakeCommand<WritePlistFile>,
  });

  // There is no format argument, since the content decides. The three error numbers must match
  // those ReadPlistFile passes to Fail. The same data can come back with other types depending on
  // the format: 5 is an integer from XML or binary, but the text "5" from the old format's { n =
  // 5; }. A caller never gets a bare scalar, because a file that holds only one is refused with
  // 1113 even if it is well formed.
  d.AddCommand({
      .class_name = "TVRReadPlistFile",
      .term = "read plist file",
      .event_class = kSuite,
      .event_id = FourCCOf("dRPl"),
      .has_direct = true,
      .direct = {.type = ArgType::kFile, .optional = false, .help = "the file to read"},
      .result = "record or list",
      .help = "Reads a property list file, XML or binary (found from the content, not the "
              "name), or the old text format ({ key = value; }, ( a, b ), <hex data>, where "
              "every scalar is a text). Error 1111 when the file cannot be read (or is larger than 256 MB), "
              "1112 with a description when it is not a well-formed property list (also "
              "when it nests deeper than 100 levels), 1113 when its top level is neither a "
              "dict nor an array. A key of the form «xxxx» becomes a keyword entry; the "
              "binary format's UIDs come back as {CF$UID: n} and its nulls as missing value.",
      .make = MakeCommand<ReadPlistFile>,
  });
});

}  // namespace
}  // namespace tovrin
