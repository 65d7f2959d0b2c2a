// Linked as an object into every test binary and every program of test-bin/, never into
// an installed program: marks the program as one of the tests' (Dictionary::TestBuild).
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

const bool kMarked = (Dictionary::MarkTestBuild(), true);

}  // namespace
}  // namespace tovrin
