/*
 * Carries one command from binding to its reply, and turns texts, lists and files into values
 * commands can use. RunCommand binds the object and runs its entry; an entry that returns
 * unsuspended is answered by Run, a suspended one from its queued work through
 * ResumeExecutionWithResult. Both ways end in Deliver, which hands the reply to the caller's
 * function. The main thread and the workers share the atomic resumed_ flag, which tells whether
 * the command has been answered, and a nonzero error number makes the reply an error. The unpack
 * drivers record such an error themselves and return nothing, leaving the caller to end the
 * command.
 */
#include "scripting/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scripting/dictionary.h"
#include "scripting/file_read.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {
// One counter for the whole process, atomic because resumes may come from different threads.
std::atomic<long> g_double_resumes{0};
}

long Command::double_resume_count() { return g_double_resumes.load(); }

// Gives a pointer into args_, or null when the argument was not sent. It stays good while the
// command lives, since only Bind replaces args_.
const Value* Command::argument(std::string_view key) const {
  // Every key a command reads must be declared in its row, or the client, --help and the
  // docs could never offer it: in the tests reading an undeclared key is fatal.
  if (spec_ && Dictionary::TestBuild()) {
    bool declared = false;
    for (const ArgSpec& a : spec_->args) declared = declared || key == a.key;
    if (!declared) {
      std::fprintf(stderr, "tovrind: programming error: %s reads the undeclared argument \"%.*s\"\n",
                   spec_->class_name, int(key.size()), key.data());
      std::abort();
    }
  }
  // Arguments compares with std::less<>, so the view is looked up without building a std::string.
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &it->second;
}

void Command::SuspendExecution() { suspended_ = true; }

void Command::ResumeExecutionWithResult(std::optional<Descriptor> result) {
  // The exchange lets one caller through even when two threads resume together: the first sees
  // false and replies, a later one sees true and is counted and dropped.
  if (resumed_.exchange(true)) {
    g_double_resumes.fetch_add(1);
    std::fprintf(stderr, "tovrind: programming error: %s resumed twice; second reply dropped\n",
                 typeid(*this).name());
    return;
  }
  // A recorded error wins over the result passed in, which is then discarded;
  // ResumeWithErrorAlreadySet relies on this.
  if (error_number_ != 0) {
    Deliver(Reply::Error(error_number_, error_string_));
  } else {
    Deliver(Reply::Result(std::move(result)));
  }
}

// The error is stored before the resume, which reads it to choose the kind of reply. Without
// suspension nothing is sent here: Run finds the number once the entry returns.
void Command::Fail(int number, std::u16string message) {
  SetScriptErrorNumber(number);
  SetScriptErrorString(std::move(message));
  if (suspended_) ResumeExecutionWithResult(std::nullopt);
}

void Command::ResumeWithValue(const Value& v) { ResumeExecutionWithResult(MakeDescriptor(v)); }
void Command::ResumeWithValue(Value&& v) { ResumeExecutionWithResult(MakeDescriptor(std::move(v))); }

// Call SuspendExecution first: the work may start on another thread before the entry returns, and
// Fail replies only when suspended_ is set. Both closures hold a shared_ptr to the command, so it
// must already be owned by one.
void Command::QueueWork(std::function<void()> work) {
  std::shared_ptr<Command> self = shared_from_this();
  BackgroundWork item;
  // Requests without an origin share group 0.
  item.group = request_.origin ? request_.origin->id() : 0;
  item.run = [self, work = std::move(work)] {
    // Makes the command's request current on the worker thread for the length of the item; the
    // cancel check that follows depends on it.
    ScopedRequest scope(self->request_);
    if (CancelRequested()) {
      self->FailCancelled();
      return;
    }
    // No exception may end the process or leave the caller waiting: one that escapes a
    // work item (memory exhausted, most likely) answers as an error if nothing has.
    try {
      work();
    } catch (const WorkCancelled&) {
      // The work may have replied before it threw; resuming again would count as a double resume.
      if (!self->resumed_.load()) self->FailCancelled();
    } catch (const std::exception& e) {
      self->ResumeAfterException(e.what());
    } catch (...) {
      self->ResumeAfterException("unknown exception");
    }
  };
  item.drop = [self](int number, std::string message) {
    if (self->resumed_.load()) return;
    self->SetScriptErrorNumber(number);
    self->SetScriptErrorString(FromUtf8(message));
    self->ResumeExecutionWithResult(std::nullopt);
  };
  host_->RunInBackground(std::move(item));
}

void Command::ResumeAfterException(const char* what) {
  if (resumed_.load()) return;
  Status s = Error(errors::kInternal, what);
  SetScriptErrorNumber(s.number);
  SetScriptErrorString(std::move(s.message));
  ResumeExecutionWithResult(std::nullopt);
}

void Command::StartQuitTimer() {
  // The host pointer is copied so that the closure does not refer to the command, which may be
  // gone when the main thread gets to it.
  Host* h = host_;
  if (h->OnMainThread()) {
    h->RestartIdleQuitTimer();
  } else {
    h->RunOnMain([h] { h->RestartIdleQuitTimer(); });
  }
}

void Command::InvalidateQuitTimer() {
  Host* h = host_;
  if (h->OnMainThread()) {
    h->HoldIdleQuitTimer();
  } else {
    h->RunOnMain([h] { h->HoldIdleQuitTimer(); });
  }
}

void Command::Bind(const CommandSpec* spec, std::optional<Value> direct, Arguments args,
                   Host* host, ReplyFn reply) {
  spec_ = spec;
  direct_ = std::move(direct);
  args_ = std::move(args);
  host_ = host;
  reply_ = std::move(reply);
  // Takes whatever request is current at the time of the call, so Bind belongs inside that
  // request's scope. QueueWork later carries this copy to the worker.
  request_ = CurrentRequest();
}

void Command::Run() {
  // Every command's arrival restarts the idle-quit timer, before its entry runs (an entry
  // that holds the timer off during long work then stops it again).
  host_->RestartIdleQuitTimer();
  std::optional<Descriptor> result = PerformDefaultImplementation();
  // Once suspended, the reply belongs to the resume path, and a worker may be sending it already;
  // touching reply_ here would race with it.
  if (suspended_) return;
  // Not suspended: the entry answered directly, with its result or its error.
  resumed_.store(true);
  if (error_number_ != 0) {
    Deliver(Reply::Error(error_number_, error_string_));
  } else {
    Deliver(Reply::Result(std::move(result)));
  }
}

void Command::Deliver(Reply r) {
  // Every error a command gives is listed in its row (or is the frame's), number and
  // wording, so that --help and the docs tell the whole story: in the tests an error the
  // row does not list is fatal.
  if (r.is_error() && spec_ && !spec_->passes_on_errors && Dictionary::TestBuild()) {
    bool numbered = false, worded = false;
    // Entries may share a number with different wordings, so the search goes on after a number
    // matches: the message has to fit one of them.
    auto look = [&](const std::vector<ErrorSpec>& entries) {
      for (const ErrorSpec& e : entries) {
        if (e.number != r.error_number) continue;
        numbered = true;
        worded = worded || MessageFitsTemplate(r.error_message, e.message);
      }
    };
    look(spec_->errors);
    look(FrameErrors());
    if (!worded) {
      std::fprintf(stderr, "tovrind: programming error: %s gives error %d%s: %s\n", spec_->class_name,
                   r.error_number,
                   numbered ? " in a wording its row does not list" : ", which its row does not list",
                   ToUtf8(r.error_message).c_str());
      std::abort();
    }
  }
  // Moved out and cleared before the call, so a second Deliver would find nothing to call, and the
  // function is destroyed on return rather than with the command.
  ReplyFn fn = std::move(reply_);
  reply_ = nullptr;
  if (fn) fn(std::move(r));
}

void RunCommand(std::shared_ptr<Command> cmd, const CommandSpec* spec, std::optional<Value> direct,
                Arguments args, Host& host, ReplyFn reply) {
  // cmd is held by value, so the command outlives Run even when a worker finishes first and lets
  // go of its own reference.
  cmd->Bind(spec, std::move(direct), std::move(args), &host, std::move(reply));
  cmd->Run();
}

// ---------------------------------------------------------------- drivers

std::optional<std::u16string> Command::BestStringFromPath(const std::string& path,
                                                          std::u16string* error) {
  FileBytes bytes;
  if (int err = ReadFileBytes(path, &bytes)) {
    if (error) *error = FromUtf8(CouldNotOpenMessage(path, err));
    return std::nullopt;
  }
  std::u16string text;
  // The bytes "caf" followed by 0x8E are not valid UTF-8, so they fall through and read as "café"
  // in Mac OS Roman.
  if (Utf8ToUtf16(bytes.view(), &text)) return text;
  // Every byte has a Mac OS Roman character, so the second attempt always decodes.
  return MacRomanToUtf16(bytes.view());
}

std::optional<std::u16string> Command::BestStringFromURL(std::string_view file_url,
                                                         std::u16string* error) {
  auto path = PathFromFileUrl(file_url);
  if (!path) {
    if (error) *error = FromUtf8("The file “" + std::string(file_url) + "” couldn’t be opened because it isn’t a file URL.");
    return std::nullopt;
  }
  return BestStringFromPath(*path, error);
}

std::optional<Value> Command::UnpackTextOrListOrFile(const Descriptor& d) {
  FourCC t = d.type();
  if (IsTextType(t)) return Value::Text(DescriptorTextValue(d));
  // An alias holding "/tmp/a.txt" becomes a file URL, comes back through this method as kFurl and
  // ends as the file's text. One that cannot be coerced is passed on as it is, not reported as an
  // error.
  if (t == code::kAlis || t == code::kFsrf) {
    auto furl = d.CoerceTo(code::kFurl);
    if (!furl) return Value::Pass(d);
    return UnpackTextOrListOrFile(*furl);
  }
  if (t == code::kFurl) {
    std::u16string err;
    auto text = BestStringFromURL(d.data(), &err);
    if (!text) {
      SetScriptErrorNumber(errors::kCouldNotRead.number);
      SetScriptErrorString(FormatErrorMessage(errors::kCouldNotRead, {err}));
      return std::nullopt;
    }
    return Value::Text(std::move(*text));
  }
  if (d.is_list()) {
    // One unreadable file at any depth ends the whole list; the inner call has already set the
    // error.
    auto l = UnpackAEListJustTextOrFile(d);
    if (!l) return std::nullopt;
    return Value::ListOf(std::move(*l));
  }
  return Value::Pass(d);
}

std::optional<Value> Command::UnpackTextOrListOrFile(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kText: return v;
    case Value::Kind::kDescriptor: return UnpackTextOrListOrFile(v.descriptor());
    case Value::Kind::kFile: {
      std::u16string err;
      auto text = BestStringFromURL(v.file().url, &err);
      if (!text) {
        SetScriptErrorNumber(errors::kCouldNotRead.number);
        SetScriptErrorString(FormatErrorMessage(errors::kCouldNotRead, {err}));
        return std::nullopt;
      }
      return Value::Text(std::move(*text));
    }
    // The list is rebuilt in order, nested lists included; items of other kinds, such as numbers,
    // come through unchanged.
    case Value::Kind::kList: {
      List out;
      out.reserve(v.list().size());
      for (const Value& item : v.list()) {
        auto u = UnpackTextOrListOrFile(item);
        if (!u) return std::nullopt;
        out.push_back(std::move(*u));
      }
      return Value::ListOf(std::move(out));
    }
    default: return v;
  }
}

std::optional<List> Command::UnpackAEListJustTextOrFile(const Descriptor& list) {
  List out;
  out.reserve(list.items().size());
  for (const Descriptor& item : list.items()) {
    auto v = UnpackTextOrListOrFile(item);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace tovrin
