// In-process figures of find text, regex replace, MD5 and CSV parsing: the bare ICU loop
// beside our command's whole work (file read and UTF-8 decoding, search, packing), and the
// pieces in between, so that it shows where the time goes.
//   DATA=/tmp/tovrin-bench-text-edit build-bench/text_edit_bench
// DATA must hold log.txt and data.csv (/work/shared/bench/gen.sh --only log,csv).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unicode/regex.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/glib_host.h"
#include "commands/text/delimited_parse.h"
#include "commands/text/icu_regex.h"
#include "commands/text/text_transforms.h"
#include "scripting/command.h"
#include "scripting/dictionary.h"
#include "scripting/dispatch.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// The modifications the figures use, by their enumerator codes.
constexpr FourCC kMd5 = EnumCode('b', 'e', 'a'), kCsv = EnumCode('b', 'e', 'c');

// Group 1 takes the level and group 2 the last timeout or refused on the line, since .* is greedy.
// With the template $1 <$2> used below, "WARN [net] user=ann42 login refused" becomes "WARN
// <refused>".
const char16_t kPattern[] =
    u"(ERROR|WARN) \\[[a-z]+\\] user=[A-Za-z]+[0-9]{2,} .*(timeout|refused)";

// An empty DATA counts as unset, so both give the default directory; DATA=/d with log.txt gives
// /d/log.txt.
std::string DataPath(const char* name) {
  const char* d = std::getenv("DATA");
  return std::string(d && *d ? d : "/tmp/tovrin-bench-text-edit") + "/" + name;
}

// Decodes each file once per process and hands out the kept text, so the benchmarks that only
// search, hash or parse don't time the reading. The lock is held through the read, so two callers
// asking for the same name can't both load it.
const std::u16string& Text(const char* name) {
  static std::mutex mu;
  static std::map<std::string, std::u16string> texts;
  std::lock_guard<std::mutex> lock(mu);
  auto it = texts.find(name);
  if (it == texts.end()) {
    std::u16string err;
    auto t = Command::BestStringFromPath(DataPath(name), &err);
    // A failed read is kept as an empty text, which HaveData takes as missing data; the file isn't
    // tried again in this run.
    it = texts.emplace(name, t ? std::move(*t) : std::u16string()).first;
  }
  // The reference stays good after the lock is released: inserting into a std::map doesn't move
  // its elements, and nothing here erases or changes them.
  return it->second;
}

// Call it before the timing loop: besides checking, it loads the text into the cache, so the first
// iteration doesn't pay for that. An empty file is skipped like an absent one.
bool HaveData(benchmark::State& state, const char* name) {
  if (!Text(name).empty()) return true;
  state.SkipWithError(("no " + DataPath(name) + "; run gen.sh --only log,csv").c_str());
  return false;
}

// One command run through the real dispatch, on a main context of this thread.
Reply RunCommand(const char* class_name, const Descriptor& direct,
                 const std::vector<std::pair<std::string, Descriptor>>& args) {
  // Made and pushed once, by the first call, and left pushed for the rest of the run. It is the
  // default context of that thread alone, so later calls belong on the same thread.
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    g_main_context_push_thread_default(c);
    return c;
  }();
  // Built after the push, so that its constructor already runs with the new context as the
  // thread's default.
  static GlibHost* host = new GlibHost();
  (void)context;
  const CommandSpec* spec = Dictionary::Get().FindByClass(class_name);
  // The callback shares ownership of the slot and its mutex instead of pointing into this stack
  // frame, so both live as long as the callback does.
  auto reply = std::make_shared<std::optional<Reply>>();
  auto mu = std::make_shared<std::mutex>();
  DispatchEvent(MakeCommandEvent(*spec, direct, args), *host, [reply, mu](Reply r) {
    std::lock_guard<std::mutex> lock(*mu);
    *reply = std::move(r);
  });
  // The reply comes through the callback, so the host is run until the slot is filled; the
  // predicate takes the same lock as the callback.
  host->RunUntil(
      [&] {
        std::lock_guard<std::mutex> lock(*mu);
        return reply->has_value();
      },
      600000);
  return std::move(**reply);
}

Descriptor FileDescriptor(const char* name) {
  return Descriptor::Atom(code::kFurl, "file://" + DataPath(name));
}

// Reads the file anew in each iteration, going round the cache of Text, which serves only for the
// check and the size.
void BM_ReadFileAsText(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  for (auto _ : state) {
    std::u16string err;
    auto t = Command::BestStringFromPath(DataPath("log.txt"), &err);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text("log.txt").size()));
}

// The pattern is compiled once outside the loop, while the matcher is made afresh for each pass
// over the text.
void BM_BareIcuFindLoop(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  const std::u16string& text = Text("log.txt");
  std::u16string err;
  auto p = CompileRegex(kPattern, UREGEX_MULTILINE, &err);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the matcher, which refers to this string without owning it, so that it is
    // destroyed after it.
    icu::UnicodeString input = AliasText(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    // Summing the match lengths gives the loop a result that depends on every match, for
    // DoNotOptimize to hold on to.
    int64_t n = 0;
    while (m->find(status)) n += m->end64(status) - m->start64(status);
    benchmark::DoNotOptimize(n);
  }
}

// The command gets a file URL instead of the cached text, and the pattern as plain text, so
// nothing is prepared for it outside the loop.
void BM_FindTextCommandOnFile(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  for (auto _ : state) {
    Reply r = RunCommand("TVRFindIt", Descriptor::Text(kPattern),
                         {{"stringToSearch", FileDescriptor("log.txt")}});
    if (r.is_error()) state.SkipWithError(ToUtf8(r.error_message).c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_BareIcuReplaceAll(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  const std::u16string& text = Text("log.txt");
  std::u16string err;
  auto p = CompileRegex(kPattern, UREGEX_MULTILINE, &err);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = AliasText(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    icu::UnicodeString out = m->replaceAll(u"$1 <$2>", status);
    benchmark::DoNotOptimize(out);
  }
}

// Same pattern, text and template as BM_BareIcuReplaceAll, so the two figures can be set side by
// side.
void BM_ReplaceInLinePieces(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  const std::u16string& text = Text("log.txt");
  std::u16string err;
  auto p = CompileRegex(kPattern, UREGEX_MULTILINE, &err);
  // Depends on the pattern and flags, not on the text, so it is worked out once. No part of
  // kPattern can match a line break: the classes hold letters and digits, and the dot stops at
  // line ends without the DOTALL flag.
  bool line_local = LineLocalPattern(kPattern, UREGEX_MULTILINE);
  for (auto _ : state) {
    auto out = RegexReplaceAll(*p, text, u"$1 <$2>", &err, line_local);
    benchmark::DoNotOptimize(out);
  }
}

// The same command class as the find benchmark; the added replacementPattern argument is the only
// difference in the request.
void BM_ReplaceCommandOnFile(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  for (auto _ : state) {
    Reply r = RunCommand("TVRFindIt", Descriptor::Text(kPattern),
                         {{"stringToSearch", FileDescriptor("log.txt")},
                          {"replacementPattern", Descriptor::Text(u"$1 <$2>")}});
    if (r.is_error()) state.SkipWithError(ToUtf8(r.error_message).c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Hashes the raw file bytes, read before the loop, with no decoding at all; BM_Md5OfText starts
// from the decoded UTF-16 text instead.
void BM_EvpMd5OfFileBytes(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  std::ifstream in(DataPath("log.txt"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    // Sized for the longest digest OpenSSL has; MD5 fills the first 16 bytes and len says so.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(md);
  }
}

void BM_Md5OfText(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  const std::u16string& text = Text("log.txt");
  for (auto _ : state) benchmark::DoNotOptimize(Md5Hex(text));
}

void BM_Md5CommandOnFile(benchmark::State& state) {
  if (!HaveData(state, "log.txt")) return;
  for (auto _ : state) {
    Reply r = RunCommand("TVRMungeText", FileDescriptor("log.txt"),
                         {{"stringMungeOption", Descriptor::TypeCode(code::kEnum, kMd5)}});
    benchmark::DoNotOptimize(r);
  }
}

void BM_ParseCsvToValues(benchmark::State& state) {
  if (!HaveData(state, "data.csv")) return;
  const std::u16string& text = Text("data.csv");
  for (auto _ : state) benchmark::DoNotOptimize(ParseCsv(text));
}

// Builds the rows directly as a descriptor, where BM_ParseCsvToValues builds a list of values that
// would still need packing. fuzz/text_edit_fuzz.cpp holds the two to the same result.
void BM_ParseCsvToDescriptors(benchmark::State& state) {
  if (!HaveData(state, "data.csv")) return;
  const std::u16string& text = Text("data.csv");
  for (auto _ : state) benchmark::DoNotOptimize(ParseCsvDescriptor(text));
}

void BM_ParseCsvCommandOnFile(benchmark::State& state) {
  if (!HaveData(state, "data.csv")) return;
  for (auto _ : state) {
    Reply r = RunCommand("TVRMungeText", FileDescriptor("data.csv"),
                         {{"stringMungeOption", Descriptor::TypeCode(code::kEnum, kCsv)}});
    benchmark::DoNotOptimize(r);
  }
}

// Real time is used throughout because CPU time counts just the benchmark's own thread by default,
// and would miss work done or waited for on others.
BENCHMARK(BM_ReadFileAsText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareIcuFindLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindTextCommandOnFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareIcuReplaceAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceInLinePieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceCommandOnFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvpMd5OfFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5OfText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5CommandOnFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCsvToValues)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCsvToDescriptors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCsvCommandOnFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovrin

// Stays outside the namespaces because it defines the program's main.
BENCHMARK_MAIN();
