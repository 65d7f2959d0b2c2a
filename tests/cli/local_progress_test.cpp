// --local reports progress as the daemon does: to an event that asks, before its reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/transport.h"
#include "platform/file_copy.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"
#include "scripting/wire.h"

namespace tovrin::cli {
namespace {

namespace fs = std::filesystem;

// Copies the same folder twice through one backend, first without and then with the progress
// attribute, and compares what the callback saw.
TEST(ClientLocal, ProgressOnlyForAnEventThatAsks) {
  char tmpl[] = "/tmp/tovrin-local-progress-XXXXXX";
  // mkdtemp writes the final name into its argument, hence the writable array.
  std::string base = ::mkdtemp(tmpl);
  fs::create_directories(base + "/src");
  std::string block(1 << 20, 'x');
  for (int f = 0; f < 2; ++f) {
    std::ofstream o(base + "/src/f" + std::to_string(f));
    // Twenty blocks of 1 MiB make 20 MiB a file, so the two files total 40 MiB.
    for (int i = 0; i < 20; ++i) o << block;
  }
  // Each file's copy waits a little, so that reports come apart from one another.
  SetCopyFileHookForTests([](const std::string&) {
    ::usleep(150 * 1000);
    return 0;
  });
  auto backend = MakeLocalBackend();
  for (bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "asked" : "not asked");
    std::string into = base + (ask ? "/asked" : "/plain");
    fs::create_directories(into);
    Event ev = MakeCommandEvent(*Dictionary::Get().FindByClass("TVRManageFile"),
                                Descriptor::Text(FromUtf8(base + "/src")),
                                {{"copyingInto", Descriptor::Atom(code::kFurl, FileUrlFromPath(into))}});
    if (ask) ev.attributes.Set(wire::kProgressAttribute, Descriptor::Boolean(true));
    std::vector<Progress> seen;
    bool replied = false;
    // Set anew in each round because it refers to that round's seen and replied.
    backend->on_progress = [&](uint64_t tx, const Progress& p) {
      EXPECT_EQ(tx, 1u);
      EXPECT_FALSE(replied) << "progress after the reply";
      seen.push_back(p);
    };
    Reply r;
    std::string error;
    bool timed_out;
    ASSERT_TRUE(RoundTrip(*backend, ev, 30000, &r, &error, &timed_out)) << error;
    // Set once RoundTrip has returned, so a later report would fail the check in the callback.
    replied = true;
    EXPECT_FALSE(r.is_error()) << ToUtf8(r.error_message);
    EXPECT_EQ(fs::file_size(into + "/src/f1"), 20u << 20);
    if (!ask) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_GE(seen.size(), 2u);
    for (const Progress& p : seen) {
      EXPECT_EQ(p.unit, Progress::Unit::kBytes);
      EXPECT_EQ(p.total, 40 << 20);
    }
    // Asks for at least one whole file, half the total; a last report at 100% is not required.
    EXPECT_GE(seen.back().done, 20 << 20);
  }
  // Removes the delay so that copies in later tests do not wait.
  SetCopyFileHookForTests(nullptr);
  fs::remove_all(base);
}

}  // namespace
}  // namespace tovrin::cli
