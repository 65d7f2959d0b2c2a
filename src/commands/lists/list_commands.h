#pragma once
// The list commands: list surgery, sorting, filtering and searching. Each class is
// defined in its own file (modify_list.cpp, munge_list.cpp, …); the dictionary rows are in
// lists_dictionary.cpp.
#include "scripting/command.h"

namespace tovrin {

// Applies any of twenty changes to a list, in one fixed pipeline order.
class ModifyList : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Sorts a list of texts, numbers or dates.
class MungeList : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Sorts a list of lists on the items at one or more positions.
class MungeListOfLists : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Sorts a list of records on the values of one or more labels.
class MungeRecords : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Keeps the items of a list for which every predicate holds.
class FilterLists : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Answers the positions of the items that equal (or equal none of) given values.
class LookInListFor : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
