/*
 * Finds the closest known term for a word the user typed, turns enumerator terms into their codes,
 * and swaps record labels between keywords and dictionary names. EditDistance is the measure
 * behind Nearest, which feeds both DidYouMean and the typo check of TermsToEnumerators. The label
 * functions share one lookup table, filled from the dictionary on first use and constant
 * afterwards, so a record type added later is not seen. Both directions go through Relabel, which
 * rebuilds records at every depth and asks a callback for each new label.
 */
#include "cli/words.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "cli/args.h"
#include "cli/utf.h"
#include "scripting/descriptor.h"
#include "scripting/dictionary.h"
#include "scripting/text.h"

namespace tovrin::cli {
namespace {

// Works on single bytes and changes only A to Z, so the bytes of a non-ASCII UTF-8 letter pass
// unchanged.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct Names {
  std::map<FourCC, std::string> by_code;
  std::map<std::string, FourCC, std::less<>> by_name;
};

// Built once from the record types; the first record type to name a code wins.
const Names& TheNames() {
  static const Names names = [] {
    Names n;
    for (const RecordTypeSpec& r : Dictionary::Get().record_types()) {
      for (const RecordFieldSpec& f : r.fields) {
        if (!f.code || !f.key[0]) continue;
        // emplace leaves an existing entry alone, in each map separately: a code with two keys is
        // shown under the first, yet either key can lead back to it.
        n.by_code.emplace(f.code, f.key);
        n.by_name.emplace(f.key, f.code);
      }
    }
    return n;
  }();
  return names;
}

bool HasLabel(const Record& r, std::u16string_view label) {
  for (const RecordEntry& e : r.entries())
    if (!e.key.is_descriptor() && e.key.text == label) return true;
  return false;
}

template <typename Rename>
Value Relabel(Value v, const Rename& rename) {
  if (v.is_list()) {
    for (Value& item : v.list()) item = Relabel(std::move(item), rename);
  } else if (v.is_record()) {
    Record& r = v.record();
    // New labels are decided against the record as it came, so that two entries never
    // end with one label.
    std::vector<std::optional<std::u16string>> labels;
    // The callback has to see every label before the loop below moves keys and values out of r.
    for (const RecordEntry& e : r.entries())
      labels.push_back(e.key.is_descriptor() ? std::nullopt : rename(r, e.key));
    Record out;
    size_t k = 0;
    for (RecordEntry& e : r.mutable_entries()) {
      Value value = Relabel(std::move(e.value), rename);
      // labels was filled from the same entries in the same order, so k pairs an entry with its
      // decision; no decision means the old key stays.
      if (labels[k]) out.Set(RecordKey(std::move(*labels[k])), std::move(value));
      else out.Set(std::move(e.key), std::move(value));
      ++k;
    }
    v = Value::RecordOf(std::move(out));
  }
  return v;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment distance over three rows.
  std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // For "srot" against "sort" the letters cross at i = 3, j = 3, and prev2[1] + 1 = 1 beats
      // the 2 that two substitutions cost.
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1]))
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
    }
    // After both swaps prev2 holds row i - 1 and prev holds row i; swapping in the other order
    // would leave row i in prev2.
    prev2.swap(prev);
    prev.swap(cur);
  }
  return prev[b.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty()) return {};
  std::string best;
  size_t best_d = SIZE_MAX;
  for (const std::string& c : candidates) {
    size_t d = EditDistance(word, c);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  // A third of the word's letters may be wrong (at least one, at most three).
  size_t allowed = std::clamp<size_t>(word.size() / 3, 1, 3);
  // A distance of 0 is the word itself and is not offered. Five bytes allow 5 / 3 = 1 edit, twelve
  // allow 4 cut down to 3; on a tie the earlier candidate stays.
  if (best_d > 0 && best_d <= allowed) return best;
  // A beginning that only one candidate has ("enum" for enumerate-folder).
  std::string only;
  for (const std::string& c : candidates) {
    if (c.size() > word.size() && EditDistance(word, c.substr(0, word.size())) == 0) {
      // A second candidate with this beginning makes it ambiguous, so neither is offered.
      if (!only.empty()) return {};
      only = c;
    }
  }
  return word.size() >= 3 ? only : std::string();
}

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       std::string_view prefix) {
  std::string n = Nearest(word, candidates);
  if (n.empty()) return {};
  return " (did you mean " + std::string(prefix) + n + "?)";
}

std::optional<std::string> KeywordName(FourCC code) {
  const Names& n = TheNames();
  auto it = n.by_code.find(code);
  if (it == n.by_code.end()) return std::nullopt;
  return it->second;
}

std::optional<FourCC> KeywordOfName(std::string_view name) {
  const Names& n = TheNames();
  auto it = n.by_name.find(name);
  if (it == n.by_name.end()) return std::nullopt;
  return it->second;
}

bool TermsToEnumerators(const ArgSpec& spec, Descriptor* v, std::string* typo, std::string* near) {
  if (!spec.enumeration) return true;
  bool constant = spec.type == ArgType::kEnumeration;
  if (!constant && spec.type != ArgType::kAnything && spec.type != ArgType::kListOfAnything)
    return true;
  if (v->is_list() && !constant) {
    // When one item fails, the items before it have already been converted in place.
    for (Descriptor& item : v->mutable_items())
      if (item.form() == Descriptor::Form::kAtom && !TermsToEnumerators(spec, &item, typo, near))
        return false;
    return true;
  }
  if (v->form() != Descriptor::Form::kAtom || v->type() != code::kUtxt) return true;
  const EnumerationSpec* e = Dictionary::Get().FindEnumeration(spec.enumeration);
  if (!e) return true;
  std::string word;
  // The atom's size is in bytes, two for each UTF-16 unit.
  AppendUtxtAsUtf8(v->data().data(), v->data().size() / 2, &word);
  FourCC as_code = 0;
  bool is_code = FourCCFromUtf8(word, &as_code) && FromUtf8(word).size() == 4;
  std::vector<std::string> terms;
  for (const auto& en : e->enumerators) {
    if (Kebab(word) == Kebab(en.term)) {
      *v = Descriptor::TypeCode(code::kEnum, en.code);
      return true;
    }
    if (is_code && en.code == as_code) return true;  // a code as text: the command reads it
    terms.push_back(Kebab(en.term));
  }
  std::string n = Nearest(Kebab(word), terms);
  if (n.empty()) return true;
  *typo = word;
  *near = n;
  return false;
}

Value WithNamedKeys(Value v) {
  return Relabel(std::move(v), [](const Record& r, const RecordKey& key) -> std::optional<std::u16string> {
    auto code = key.keyword();
    if (!code) return std::nullopt;
    auto name = KeywordName(*code);
    if (!name) return std::nullopt;
    std::u16string label = FromUtf8(*name);
    // Without this check, Set would be given a label that another entry of the record already has.
    if (HasLabel(r, label)) return std::nullopt;
    return label;
  });
}

Value WithKeywordKeys(Value v) {
  return Relabel(std::move(v), [](const Record& r, const RecordKey& key) -> std::optional<std::u16string> {
    if (key.keyword()) return std::nullopt;
    auto code = KeywordOfName(ToUtf8(key.text));
    if (!code) return std::nullopt;
    std::u16string label = KeywordLabel(*code);
    if (HasLabel(r, label)) return std::nullopt;
    return label;
  });
}

bool HoldsRecord(const Descriptor& d) {
  if (d.is_record()) return true;
  if (d.is_list())
    for (const Descriptor& item : d.items())
      if (HoldsRecord(item)) return true;
  return false;
}

}  // namespace tovrin::cli
