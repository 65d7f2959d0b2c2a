/*
 * Strips a set of labels from each record in a list and returns the records in their original
 * order. The queued lambda first gathers the labels into a hash set, then edits its own unpacked
 * copies of the records in place, so each entry costs one lookup however many labels were given.
 * An item of the wrong kind ends the whole command, and records already pruned are not returned.
 */
#include <unordered_set>

#include "commands/records/record_support.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// Removes entries by label from every record of a list.
class RemoveEntriesFromRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> RemoveEntriesFromRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    std::unordered_set<std::u16string> labels;
    // A direct value that is absent or not a list leaves the set empty, and the records then come
    // back with all their entries.
    if (const Value* d = direct_parameter(); d && d->is_list())
      for (const Value& l : d->list()) labels.insert(l.text());
    const Value* in = argument("inRecords");
    // UnpackItems wraps a lone record into a list of one, so the answer is a list in that case
    // too.
    List records = in ? UnpackItems(*in) : List{};
    for (Value& r : records) {
      if (!r.is_record()) {
        Fail(WrongKind(r, "record"));
        return;
      }
      auto& entries = r.record().mutable_entries();
      // The whole record is walked, so a label stored twice loses both entries. Entries under
      // descriptor keys are kept, since the set holds only texts to compare with; removing each of
      // a record's labels leaves an empty record in its place.
      std::erase_if(entries, [&](const RecordEntry& e) {
        return !e.key.is_descriptor() && labels.count(e.key.text);
      });
    }
    ResumeWithValue(Value::ListOf(std::move(records)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRRemoveEntriesFromRecord",
      .term = "remove entries",
      .event_class = event::kTovrinSuite,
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
      .family = "Lists and records",
      .examples =
          {
              {"remove-entries b --from-records '{{a:1, b:2}}'", "{{a:1}}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
