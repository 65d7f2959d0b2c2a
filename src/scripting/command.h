#pragma once
// The command frame. One Command object per incoming command: the direct parameter and
// the evaluated arguments (already in the forms their declared types give), the
// suspended reply, and the error number and message.
//
// Life of a command: the dispatcher calls PerformDefaultImplementation() on the main
// thread. A command that finishes there returns its result (or nothing after setting an
// error). Otherwise it calls SuspendExecution(), queues its work with QueueWork(), and the
// work ends by resuming the reply exactly once: ResumeWithValue(), or Fail().
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/descriptor.h"
#include "scripting/error_spec.h"
#include "scripting/event.h"
#include "scripting/host.h"
#include "scripting/request_context.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {

struct CommandSpec;

using Arguments = std::map<std::string, Value, std::less<>>;

class Command : public std::enable_shared_from_this<Command> {
 public:
  virtual ~Command() = default;

  // The entry operation, on the main thread. Returns the result of a command that
  // finishes without suspending; a suspended command returns nothing.
  virtual std::optional<Descriptor> PerformDefaultImplementation() = 0;

  // ---- what the scripting layer delivered
  const Value* direct_parameter() const { return direct_ ? &*direct_ : nullptr; }
  // For a command that hands its direct parameter on, taking it over.
  Value* mutable_direct_parameter() { return direct_ ? &*direct_ : nullptr; }
  const Value* argument(std::string_view key) const;
  bool has_argument(std::string_view key) const { return argument(key) != nullptr; }
  const Arguments& arguments() const { return args_; }

  // ---- the platform's frame operations
  void SuspendExecution();
  // Exactly once per suspended command; a second call is a programming error that is
  // reported on standard error and otherwise ignored (see double_resume_count()).
  void ResumeExecutionWithResult(std::optional<Descriptor> result);
  void SetScriptErrorNumber(int n) { error_number_ = n; }
  void SetScriptErrorString(std::u16string s) { error_string_ = std::move(s); }
  int error_number() const { return error_number_; }
  const std::u16string& error_string() const { return error_string_; }
  bool suspended() const { return suspended_; }

  // ---- conveniences over them
  // Ends the command with an error. Before suspension: sets the number and message (the
  // entry then returns nothing and the dispatcher answers at once). After: number,
  // message, then resume with nothing, in that order.
  void Fail(int number, std::u16string message);
  void Fail(int number, std::string_view utf8_message) { Fail(number, FromUtf8(utf8_message)); }
  void Fail(const Status& s) { Fail(s.number, s.message); }
  // Ends the command with an error its row lists, the message's parts filled in order.
  template <typename... Parts>
  void Fail(const ErrorSpec& e, const Parts&... parts) {
    Fail(Error(e, parts...));
  }
  // Resumes with the value packed by MakeDescriptor (no result when it packs to nothing).
  void ResumeWithValue(const Value& v);
  // The same, taking the value over (a large result is moved, not copied).
  void ResumeWithValue(Value&& v);
  // Resumes with no result.
  void ResumeWithNothing() { ResumeExecutionWithResult(std::nullopt); }
  // Resumes with the error already set on the command (after a driver gave nothing), or
  // with no result when none is set.
  void ResumeWithErrorAlreadySet() { ResumeExecutionWithResult(std::nullopt); }
  // Runs work on a background queue of this command's own, in the fair turn of the
  // requester's connection and with the request's context current (CancelRequested,
  // ReportProgress). The command object stays alive until the work ends. Work that can
  // never run (no thread could be started, the requester went away first) ends the
  // command with that error instead.
  void QueueWork(std::function<void()> work);
  // The context the command was dispatched in.
  const RequestContext& request() const { return request_; }
  // For work that stopped because CancelRequested(): ends the command with -128.
  void FailCancelled() { Fail(errors::kCancelled); }
  // Idle-quit timer requests, for a command that holds the timer off during long work
  // (the frame restarts it as each command arrives); from a worker thread they are
  // handed to the main thread.
  void StartQuitTimer();
  void InvalidateQuitTimer();

  Host& host() const { return *host_; }
  const CommandSpec* spec() const { return spec_; }

  // ---- shared input drivers
  // A text; a list (items through the same driver); the text of a file; or the
  // descriptor itself (as a pass-through value) when it is none of these. Nothing when a
  // file cannot be read, with this command's error set to 1012 and the reading error's
  // description (the caller then ends the command, normally ResumeWithErrorAlreadySet).
  std::optional<Value> UnpackTextOrListOrFile(const Descriptor& d);
  // The same for an argument already delivered as a value (texts, lists, files and
  // pass-through descriptors are handled; any other value is given back unchanged).
  std::optional<Value> UnpackTextOrListOrFile(const Value& v);
  std::optional<List> UnpackAEListJustTextOrFile(const Descriptor& list);

  // The whole file decoded as UTF-8, else as Mac OS Roman; nothing with the reading
  // error's description in *error.
  static std::optional<std::u16string> BestStringFromURL(std::string_view file_url,
                                                         std::u16string* error);
  static std::optional<std::u16string> BestStringFromPath(const std::string& path,
                                                          std::u16string* error);

  static long double_resume_count();

  // ---- set up by the dispatcher (and the test harness)
  void Bind(const CommandSpec* spec, std::optional<Value> direct, Arguments args, Host* host,
            ReplyFn reply);
  // Calls the entry operation and answers at once when it did not suspend.
  void Run();

 private:
  void Deliver(Reply r);
  void ResumeAfterException(const char* what);

  const CommandSpec* spec_ = nullptr;
  std::optional<Value> direct_;
  Arguments args_;
  Host* host_ = nullptr;
  ReplyFn reply_;
  RequestContext request_;
  bool suspended_ = false;
  std::atomic<bool> resumed_{false};
  int error_number_ = 0;
  std::u16string error_string_;
};

// Runs a whole command object through the frame (used by the dispatcher).
void RunCommand(std::shared_ptr<Command> cmd, const CommandSpec* spec, std::optional<Value> direct,
                Arguments args, Host& host, ReplyFn reply);

}  // namespace tovrin
