// The text-conversion commands in-process, through the real frame (dispatch, argument
// conversion, the worker, the reply) but without the client, the wire or JSON: what the
// commands themselves cost. Data from $DATA (log.txt, numbers.txt, dates.txt) when it is
// there, else made up of the same shape.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/glib_host.h"
#include "scripting/dispatch.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin {
namespace {

// Runs one command at a time to its reply on a main context of its own. The context is the
// thread's default from construction to destruction, so a Runner must be destroyed on the thread
// that made it, and nested ones in reverse order.
class Runner {
 public:
  Runner() : context_(g_main_context_new()) {
    // Pushed before the host is made, so that the host is constructed with this context as the
    // thread's default.
    g_main_context_push_thread_default(context_);
    host_ = std::make_unique<GlibHost>();
  }
  ~Runner() {
    // Members are destroyed only after the destructor's body, so without this explicit reset the
    // host would outlive the context it was made under.
    host_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Turns the asynchronous dispatch into a blocking call: the callback stores the reply, and the
  // host's loop runs until the condition below sees it. class_name must be in the dictionary,
  // because the spec is dereferenced directly.
  Reply Run(const char* class_name, Descriptor direct,
            const std::vector<std::pair<std::string, Descriptor>>& args) {
    const CommandSpec* spec = Dictionary::Get().FindByClass(class_name);
    std::optional<Reply> reply;
    std::mutex mu;
    DispatchEvent(MakeCommandEvent(*spec, std::move(direct), args), *host_, [&](Reply r) {
      // The store and the check of the reply take the same lock, so the two may happen on
      // different threads.
      std::lock_guard<std::mutex> lock(mu);
      reply = std::move(r);
    });
    host_->RunUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          return reply.has_value();
        },
        600000);
    return std::move(*reply);
  }

 private:
  GMainContext* context_;
  std::unique_ptr<GlibHost> host_;
};

// Gives an empty string when DATA is unset and also when the file can't be opened, so callers need
// only one test before they make up data.
std::string DataFile(const char* name) {
  const char* data = std::getenv("DATA");
  if (!data) return {};
  std::ifstream in(std::string(data) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The made-up log is bounded in UTF-8 bytes, but the result is UTF-16: ç and ö are two bytes each
// before the conversion and one unit after it.
const std::u16string& LogText() {
  static const std::u16string text = [] {
    std::string s = DataFile("log.txt");
    if (s.empty())
      for (int i = 0; s.size() < 100'000'000; ++i)
        s += "2024-01-01T00:00:00.043Z web-03 cron[" + std::to_string(i) +
             "]: DEBUG [storage] user=François login from Malmö took=4050ms\n";
    return FromUtf8(s);
  }();
  return text;
}

void BM_SplitLogAtLineBreaks(benchmark::State& state) {
  Runner r;
  // Built outside the loop. Run takes its direct parameter by value, so each iteration passes a
  // copy and this one stays whole.
  Descriptor text = Descriptor::Text(LogText());
  for (auto _ : state) {
    Reply reply = r.Run("TVRSplitString", text, {{"splittingString", Descriptor::Text(u"\n")}});
    benchmark::DoNotOptimize(reply);
  }
  // Counts UTF-16 bytes, two per unit: a text of 50,000,000 units counts as 100,000,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(LogText().size() * 2));
}
BENCHMARK(BM_SplitLogAtLineBreaks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinLogLines(benchmark::State& state) {
  Runner r;
  // The split only prepares the input and runs once, untimed; its result list is what each
  // iteration joins again.
  Reply pieces =
      r.Run("TVRSplitString", Descriptor::Text(LogText()), {{"splittingString", Descriptor::Text(u"\n")}});
  for (auto _ : state) {
    Reply reply = r.Run("TVRJoinStrings", *pieces.result, {{"insertingString", Descriptor::Text(u"\n")}});
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(LogText().size() * 2));
}
BENCHMARK(BM_JoinLogLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatMillionReals(benchmark::State& state) {
  Runner r;
  std::string text = DataFile("numbers.txt");
  Descriptor list = Descriptor::List();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) list.Append(Descriptor::Double(std::strtod(line.c_str(), nullptr)));
  // Tops the list up to a million with 0, 1234.56, 2469.12 and so on. A longer numbers.txt is not
  // cut, which is why the item count below comes from the list.
  for (int i = 0; list.count() < 1'000'000; ++i) list.Append(Descriptor::Double(i * 1234.56));
  for (auto _ : state) {
    Reply reply = r.Run("TVRFormatNumber", list, {{"formatString", Descriptor::Text(u"#,##0.00")}});
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.count()));
}
BENCHMARK(BM_FormatMillionReals)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatDates(benchmark::State& state) {
  Runner r;
  std::string text = DataFile("dates.txt");
  Descriptor list = Descriptor::List();
  std::istringstream in(text);
  // Lines that don't parse as a date are dropped, and the filler below makes up for them until the
  // list holds 200,000 dates.
  for (std::string line; std::getline(in, line);)
    if (auto s = ParseDateText(line)) list.Append(*MakeDescriptor(Value::DateAt(*s)));
  // Without a file the values are 0, 3607, 7214 and so on up to 721,396,393, all different.
  for (int i = 0; list.count() < 200'000; ++i) list.Append(*MakeDescriptor(Value::DateAt(i * 3607.0)));
  for (auto _ : state) {
    Reply reply =
        r.Run("TVRFormatDateAsString", list, {{"formatString", Descriptor::Text(u"yyyy-MM-dd HH:mm:ss Z")}});
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.count()));
}
// Wall-clock time, because the CPU time of the benchmark's thread would leave out work done on a
// worker thread while this one waits.
BENCHMARK(BM_FormatDates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovrin

BENCHMARK_MAIN();
