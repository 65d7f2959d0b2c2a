#pragma once
// Small helpers shared by the tests of splitting, joining, formatting and converting.
#include <string>
#include <vector>

#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {

// A list descriptor of texts.
inline Descriptor Texts(std::initializer_list<const char*> items) {
  std::vector<Descriptor> d;
  for (const char* s : items) d.push_back(Text(s));
  return ListOf(std::move(d));
}

// A value in the value syntax (texts quoted), for comparing whole results in one line.
inline std::string Shown(const Value& v) { return FormatValue(v); }
inline std::string Shown(const Reply& r) { return Describe(r); }

}  // namespace tovrin::testing

#include <cstdlib>
#include <ctime>
#include <optional>

namespace tovrin::testing {

// Sets environment variables for the life of the object (TZ is re-read at once) and puts
// the old values back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    tzset();
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    tzset();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tovrin::testing
