// TVRJoinStrings: joins a list of texts with a separator, joins lists of texts column by
// column, or does either for every sublist of a list.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/parallel.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgInsertingString[] = "insertingString";
constexpr char kArgIgnoringBlanks[] = "ignoringBlanks";
constexpr char kArgDoSublists[] = "doSublists";

constexpr ErrorSpec kErrNotAllLists{1141, "Can't process sublists because one or more element is not a list.",
                                    "for sublists is set and an item is not a list"};
constexpr ErrorSpec kErrRowNotText{1142, "Expected string, found {kind}.",
                                   "the lists to merge are not lists"};
constexpr ErrorSpec kErrDifferingLengths{1142, "Can't merge arrays of differing length.",
                                         "the lists to merge differ in length"};
constexpr ErrorSpec kErrCellNotText{1143, "Expected string, found {kind}.",
                                    "an item of the lists to merge is not a list"};
constexpr ErrorSpec kErrItemNotText{1144, "One or more items in a list is not a string.",
                                    "an item to join is not a text"};

// The scripting language's class name of an item left as it was by the text-or-list
// unpacking ("integer", "record", …).
std::string ClassNameOf(const Value& v) {
  if (!v.is_descriptor()) return KindName(v);
  auto unpacked = Unpack(v.descriptor());
  if (!unpacked) return v.descriptor().type() == code::kLdt ? "date" : "item";
  if (unpacked->is_descriptor()) {
    FourCC t = unpacked->descriptor().type();
    return t == code::kEnum ? "constant" : t == code::kScpt ? "script" : "item";
  }
  return KindName(*unpacked);
}

// processSimpleList: every element a text; with blanks, empty texts are left out.
std::optional<Value> ProcessSimpleList(const List& list, bool blanks,
                                       const std::u16string& inserting, Status* error) {
  size_t length = 0;
  for (const Value& v : list) {
    if (!v.is_text()) {
      *error = Error(kErrItemNotText);
      return std::nullopt;
    }
    length += v.text().size() + inserting.size();
  }
  std::u16string out;
  out.reserve(length);
  bool first = true;
  for (const Value& v : list) {
    if (blanks && v.text().empty()) continue;
    if (!first) out += inserting;
    out += v.text();
    first = false;
  }
  return Value::Text(std::move(out));
}

// processListOfLists: the lists joined position by position.
std::optional<Value> ProcessListOfLists(const List& list, bool blanks,
                                        const std::u16string& inserting, Status* error) {
  if (!list.front().is_list()) {
    *error = Error(kErrRowNotText, ClassNameOf(list.front()));
    return std::nullopt;
  }
  size_t width = list.front().list().size();
  for (const Value& v : list) {
    if (!v.is_list()) {
      *error = Error(kErrCellNotText, ClassNameOf(v));
      return std::nullopt;
    }
    if (v.list().size() != width) {
      *error = Error(kErrDifferingLengths);
      return std::nullopt;
    }
  }
  List joined;
  joined.reserve(width);
  List column(list.size());
  for (size_t i = 0; i < width; ++i) {
    for (size_t j = 0; j < list.size(); ++j) column[j] = list[j].list()[i];
    auto text = ProcessSimpleList(column, blanks, inserting, error);
    if (!text) return std::nullopt;
    joined.push_back(std::move(*text));
  }
  return Value::ListOf(std::move(joined));
}

std::optional<Value> JoinJob(const List& job, bool blanks, const std::u16string& inserting,
                             Status* error) {
  if (job.empty()) return Value::Text(u"");
  if (job.front().is_text()) return ProcessSimpleList(job, blanks, inserting, error);
  return ProcessListOfLists(job, blanks, inserting, error);
}

// The common case of a flat list of 'utxt' texts, joined straight from the descriptors'
// bytes into the answer's: no text is unpacked or copied on the way, and a long answer is
// filled in pieces on several threads. Nothing when some item is not a 'utxt' text (the
// general path then decides).
std::optional<Descriptor> JoinTextDescriptors(const List& items, bool blanks,
                                              const std::u16string& inserting) {
  const size_t separator_bytes = inserting.size() * sizeof(char16_t);
  for (const Value& item : items)
    if (!item.is_descriptor() || item.descriptor().type() != code::kUtxt) return std::nullopt;
  auto text = [&](size_t i) { return items[i].descriptor().data(); };  // a view: no copy
  // Where each piece of the list starts in the answer, and whether a text comes before
  // it (the separator goes before every text but the first kept one).
  constexpr size_t kMinPieceBytes = size_t(4) << 20;
  size_t all = 0;
  for (const Value& item : items) all += item.descriptor().data_size() + separator_bytes;
  const size_t n = PieceCount(all, kMinPieceBytes);
  std::vector<size_t> first_item(n + 1), at(n + 1);
  std::vector<char> after_text(n + 1);
  size_t raw = 0, bytes = 0, k = 0;
  bool any = false;
  for (size_t i = 0; i <= items.size(); ++i) {
    // Piece k starts at the first item past k/n of the list's bytes (the last one at the
    // end of the list).
    while (k <= n && (k == n ? i == items.size() : raw >= all / n * k)) {
      first_item[k] = i;
      at[k] = bytes;
      after_text[k] = any;
      ++k;
    }
    if (i == items.size()) break;
    const AtomBytes t = text(i);
    raw += t.size() + separator_bytes;
    if (blanks && t.empty()) continue;
    bytes += (any ? separator_bytes : 0) + t.size();
    any = true;
  }
  std::string_view separator(reinterpret_cast<const char*>(inserting.data()), separator_bytes);
  auto fill = [&](size_t piece, char* o) {
    bool first = !after_text[piece];
    for (size_t i = first_item[piece]; i < first_item[piece + 1]; ++i) {
      const AtomBytes t = text(i);
      if (blanks && t.empty()) continue;
      if (!first) {
        std::memcpy(o, separator.data(), separator.size());
        o += separator.size();
      }
      if (!t.empty()) std::memcpy(o, t.data(), t.size());
      o += t.size();
      first = false;
    }
  };
  if (bytes % 2 != 0 || n == 1) {
    // (a text of an odd number of bytes, which no reader gives, is joined as it is)
    std::string data(bytes, '\0');
    for (size_t piece = 0; piece < n; ++piece) fill(piece, data.data() + at[piece]);
    return Descriptor::Atom(code::kUtxt, std::move(data));
  }
  std::u16string joined = ZeroedText(bytes / 2);
  char* o = reinterpret_cast<char*>(joined.data());
  RunPieces(n, [&](size_t piece) { fill(piece, o + at[piece]); });
  return Descriptor::TextOwning(std::move(joined));
}

// Joins a list of texts, joins lists column by column, or does either per sublist.
class JoinStrings : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> JoinStrings::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  if (!direct || !direct->is_list() || direct->list().empty()) return Descriptor::Text(u"");
  // Read in place: the direct parameter lives as long as the command.
  const List* items = &direct->list();
  const Value* inserting = argument(kArgInsertingString);
  const Value* blanks = argument(kArgIgnoringBlanks);
  const Value* sublists = argument(kArgDoSublists);
  SuspendExecution();
  QueueWork([this, items,
             inserting = inserting ? inserting->text() : std::u16string(),
             blanks = blanks && blanks->truth(), sublists = sublists && sublists->truth()] {
    if (!sublists) {
      if (auto joined = JoinTextDescriptors(*items, blanks, inserting))
        return ResumeExecutionWithResult(std::move(*joined));
    }
    List values;
    values.reserve(items->size());
    bool all_lists = true;
    for (const Value& item : *items) {
      values.push_back(item.is_descriptor() ? UnpackTextOrList(item.descriptor()) : item);
      all_lists = all_lists && values.back().is_list();
    }
    Status error;
    if (!sublists) {
      auto joined = JoinJob(values, blanks, inserting, &error);
      if (!joined) return Fail(error);
      return ResumeWithValue(*joined);
    }
    if (!all_lists)
      return Fail(kErrNotAllLists);
    List results;
    results.reserve(values.size());
    for (const Value& job : values) {
      auto joined = JoinJob(job.list(), blanks, inserting, &error);
      if (!joined) return Fail(error);
      results.push_back(std::move(*joined));
    }
    ResumeWithValue(Value::ListOf(std::move(results)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRJoinStrings",
      .term = "join strings",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bJoi"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "a list of texts, or a list of lists of texts to join column by "
                         "column"},
      .args =
          {
              {.key = kArgInsertingString, .term = "using", .code = FourCCOf("bIns"),
               .type = ArgType::kText, .help = "the separator placed between joined texts",
               .default_text = "nothing: the texts are run together"},
              {.key = kArgIgnoringBlanks, .term = "ignoring blanks", .code = FourCCOf("bBlk"),
               .type = ArgType::kBoolean,
               .help = "leave out empty texts (texts of only spaces are kept)",
               .default_text = "false"},
              {.key = kArgDoSublists, .term = "do sublists", .code = FourCCOf("bSub"),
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
      .family = "Text",
      .examples =
          {
              {"join-strings '{\"a\", \"b\", \"c\"}' --using ', '", "\"a, b, c\"\n"},
          },
      .errors = {kErrNotAllLists, kErrRowNotText, kErrDifferingLengths, kErrCellNotText,
                 kErrItemNotText},
  });
});

}  // namespace
}  // namespace tovrin
