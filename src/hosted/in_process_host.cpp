#include "hosted/in_process_host.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "scripting/host.h"
#include "scripting/text.h"

namespace tovrin::hosted {
namespace {

// The application's host, except that background work queued from the main thread waits
// here for the caller to run it. One per real host, never destroyed: commands keep
// their host for as long as they run, which may outlast the call that started them.
class InProcessHost : public Host {
 public:
  explicit InProcessHost(Host& real) : real_(real) {}

  static InProcessHost& For(Host& real) {
    static std::map<Host*, InProcessHost*> hosts;
    InProcessHost*& h = hosts[&real];
    if (!h) h = new InProcessHost(real);
    return *h;
  }

  void RunOnMain(std::function<void()> fn) override { real_.RunOnMain(std::move(fn)); }
  using Host::RunInBackground;
  void RunInBackground(BackgroundWork work) override {
    if (!real_.OnMainThread()) {
      real_.RunInBackground(std::move(work));
      return;
    }
    work_.push_back(std::move(work.run));
  }
  bool OnMainThread() const override { return real_.OnMainThread(); }
  unsigned AddTimeout(unsigned ms, std::function<bool()> fn) override { return real_.AddTimeout(ms, std::move(fn)); }
  void RemoveTimeout(unsigned id) override { real_.RemoveTimeout(id); }
  void Terminate() override { real_.Terminate(); }
  void RestartIdleQuitTimer() override { real_.RestartIdleQuitTimer(); }
  void HoldIdleQuitTimer() override { real_.HoldIdleQuitTimer(); }
  bool terminate_requested() const override { return real_.terminate_requested(); }
  bool IterateMain(bool may_block) override { return real_.IterateMain(may_block); }
  AppDelegate& delegate() override { return real_.delegate(); }

  // Runs the work queued so far (and what that work queues in turn).
  void DrainWork() {
    while (!work_.empty()) {
      std::function<void()> fn = std::move(work_.front());
      work_.pop_front();
      fn();
    }
  }

 private:
  Host& real_;
  std::deque<std::function<void()>> work_;  // main thread only
};

struct Slot {
  std::mutex mu;
  bool done = false;
  Reply reply;
};

}  // namespace

std::optional<Reply> CallInProcess(ScriptContext& cx, Event ev) {
  InProcessHost& host = InProcessHost::For(cx.host());
  const RequestEnvironment& env = cx.environment();
  if (!ev.attributes.Find(kDisplayAttribute) && !env.display.empty())
    ev.attributes.Set(kDisplayAttribute, Descriptor::Text(FromUtf8(env.display)));
  if (!ev.attributes.Find(kXauthorityAttribute) && !env.xauthority.empty())
    ev.attributes.Set(kXauthorityAttribute, Descriptor::Text(FromUtf8(env.xauthority)));
  auto slot = std::make_shared<Slot>();
  auto done = [slot] {
    std::lock_guard<std::mutex> lock(slot->mu);
    return slot->done;
  };
  DispatchEvent(std::move(ev), host, [slot](Reply r) {
    std::lock_guard<std::mutex> lock(slot->mu);
    if (slot->done) return;
    slot->reply = std::move(r);
    slot->done = true;
  });
  host.DrainWork();
  if (!done() && !cx.WaitUntil([&] {
        host.DrainWork();
        return done();
      }))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(slot->mu);
  return std::move(slot->reply);
}

}  // namespace tovrin::hosted
