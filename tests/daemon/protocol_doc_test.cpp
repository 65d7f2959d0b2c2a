// docs/protocol.md is the reference for other implementations: its examples must be the
// bytes the codec really writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scripting/dictionary.h"
#include "scripting/dispatch.h"
#include "scripting/wire.h"

namespace tovrin {
namespace {

// The hex bytes of the code block that follows "<!-- example: NAME -->".
std::string Example(const std::string& doc, const std::string& name) {
  size_t at = doc.find("<!-- example: " + name + " -->");
  if (at == std::string::npos) return "";
  size_t open = doc.find("```", at);
  size_t close = doc.find("```", open + 3);
  std::istringstream hex(doc.substr(open + 3, close - open - 3));
  std::string out, byte;
  while (hex >> byte) out.push_back(char(std::stoi(byte, nullptr, 16)));
  return out;
}

TEST(ProtocolDoc, ExamplesAreWhatTheCodecWrites) {
  std::ifstream in(std::string(TOVRIN_SOURCE_DIR) + "/docs/protocol.md");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string doc = ss.str();
  ASSERT_FALSE(doc.empty());

  Event echo = MakeCommandEvent(*Dictionary::Get().FindByClass("TVREchoForTests"), Descriptor::Text(u"hi"), {});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"echo-event", wire::EncodeEvent(1, echo)},
      {"echo-reply", wire::EncodeReply(1, Reply::Result(Descriptor::Text(u"hi")))},
      {"error-reply", wire::EncodeReply(2, Reply::Error(1221, u"No."))},
      {"progress", wire::EncodeProgress(3, {Progress::Unit::kBytes, 8 << 20, 20 << 20, {}})},
  };
  for (const auto& tc : cases) EXPECT_EQ(Example(doc, tc.name), tc.bytes) << tc.name;
}

}  // namespace
}  // namespace tovrin
