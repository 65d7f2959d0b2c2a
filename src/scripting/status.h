#pragma once
// An error number with its exact English message, or success.
#include <string>
#include <string_view>

#include "scripting/text.h"

namespace tovrin {

struct Status {
  int number = 0;
  std::u16string message;

  bool ok() const { return number == 0; }
  static Status Ok() { return {}; }
  static Status Error(int n, std::u16string m) { return Status{n, std::move(m)}; }
  static Status Error(int n, std::string_view utf8) { return Status{n, FromUtf8(utf8)}; }
};

}  // namespace tovrin
