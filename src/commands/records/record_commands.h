#pragma once
// The record commands, merging records, and property list files. Each class is defined in
// its own file (all_labels_of_record.cpp, merge_records.cpp, read_plist_file.cpp, …); the
// dictionary rows are in records_dictionary.cpp.
#include "scripting/command.h"

namespace tovrin {

// Lists the labels of a record, or the labels that hold given values.
class AllLabelsOfRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Reports the entries in which two records differ.
class CompareRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Builds one record from a list of values and a list of labels.
class LinkValuesWithLabels : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Builds one record per row from a list of rows and a list of labels.
class LinkValueListsWithLabels : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Removes entries by label from every record of a list.
class RemoveEntriesFromRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Gets one label's value from every record of a list, optionally searching at any depth.
class ValueForLabel : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Gets several labels' values from every record of a list.
class ValuesForLabel : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Evaluates a dotted key path on any value.
class ValueForKeyPathCommand : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Folds a list of records into one by one of five merge modes.
class MergeRecords : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Writes a record or a list to a property list file, XML or binary.
class WritePlistFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Reads a property list file whose top level is a dict or an array.
class ReadPlistFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};


}  // namespace tovrin
