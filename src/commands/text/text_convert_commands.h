#pragma once
// Splitting and joining texts, formatting numbers and dates, converting texts to
// numbers and dates, number summaries and the trigonometric functions. One class per
// command; each lives in its own source file, the dictionary rows in
// text_convert_dictionary.cpp.
#include <optional>

#include "scripting/command.h"

namespace tovrin {

// Splits a text, or each text of a list, at a separator (or any of a set of characters).
class SplitString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Joins a list of texts, joins lists column by column, or does either per sublist.
class JoinStrings : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Numbers (also inside nested lists) to text, with a pattern or in words.
class FormatNumber : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Dates (also inside nested lists) to text with a date pattern.
class FormatDateAsString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Texts to dates, integers or reals.
class ConvertStrings : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Sum, maximum and minimum of a list of numbers, or of each list of a list of lists.
class SummarizeNumbers : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// One trigonometric or hyperbolic function over a number or a list of numbers.
class DoTrigOn : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
