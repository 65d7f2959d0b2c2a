#pragma once
// Words of the dictionary as a user writes them: the nearest known word for a typo, and
// the readable names of keyword entries («ptsz» ↔ size) that the dictionary's record
// types give.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/dictionary.h"
#include "scripting/fourcc.h"
#include "scripting/value.h"

namespace tovrin::cli {

// Edit distance (insertions, deletions, substitutions and swaps of neighbours count one
// each), ASCII letters compared without regard to case.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to word, when it is near enough to be a likely typo (or word is
// the beginning of exactly one candidate); empty otherwise.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean X?)" for the nearest candidate, or nothing.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       std::string_view prefix = "");

// For an argument whose values name enumerators (a constant, or a value such as a list
// of modifications): a text in *v that is a term ("natural-order", "natural order")
// becomes its enumerator, as does each text of a list unless the argument is a constant.
// Other texts stay texts (the command judges them), unless one is so near a term that it
// is surely a typo: false then, with the text in *typo and the term in *near.
bool TermsToEnumerators(const ArgSpec& spec, Descriptor* v, std::string* typo, std::string* near);

// The name the dictionary gives a keyword (the field key of a record type: 'ptsz' →
// "size"), or nothing.
std::optional<std::string> KeywordName(FourCC code);
// The keyword a dictionary name stands for ("size" → 'ptsz'), or nothing.
std::optional<FourCC> KeywordOfName(std::string_view name);

// The value with every keyword entry the dictionary names labelled by that name
// («ptsz» → size), at any depth; an entry whose name is already a label of the same
// record keeps its «xxxx» label.
Value WithNamedKeys(Value v);
// The reverse: labels that are dictionary names become their keyword entries, unless
// that keyword is already a label of the same record.
Value WithKeywordKeys(Value v);
// Whether WithNamedKeys could change anything in d (d holds a record somewhere).
bool HoldsRecord(const class Descriptor& d);

}  // namespace tovrin::cli
