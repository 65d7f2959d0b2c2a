#include "cli/call_json.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <deque>
#include <memory>
#include <ctime>

#include "cli/bulk_output.h"
#include "cli/utf.h"
#include "cli/words.h"
#include "scripting/pack.h"
#include "scripting/parallel.h"
#include "scripting/request_env.h"
#include "scripting/text.h"

namespace tovrin::cli {
namespace {

// At most this many requests wait for replies; reading pauses beyond it.
constexpr size_t kMaxInFlight = 4096;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string ErrorJson(int number, std::u16string_view message) {
  std::string out = "{\"error\":{\"number\":" + std::to_string(number) + ",\"message\":";
  json::AppendString(message, &out);
  out += "}}";
  return out;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

struct Slot {
  uint64_t tx = 0;
  bool ready = false;
  int64_t deadline = -1;
  std::string line;
  std::string id;      // the request's "id" as JSON text, echoed first in its response
  bool names = false;  // the request asked for keyword entries by name
  bool written = false;  // the response went out as it was made (WriteResponse)
};

// Lists this long, and texts of this many bytes, are written in parts when nothing waits
// before them.
constexpr size_t kLongList = 4096;
constexpr size_t kLongText = size_t(1) << 20;

bool IsUtxtAtom(const Descriptor& d) {
  return d.form() == Descriptor::Form::kAtom && d.type() == code::kUtxt;
}

// The bytes read and not yet taken as lines. A long line (a request with a large direct
// parameter) grows in place, its pages moved rather than copied as a string's would be,
// and its memory goes back as soon as it has been taken, before the request runs. A large
// buffer is in huge pages, taken on several threads ahead of the reads: a pipe's bytes
// would otherwise wait in the kernel for each fresh page they are copied to (100 MB from
// a pipe took 150-210 ms, 120-150 ms so).
class InputBuffer {
 public:
  InputBuffer() = default;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() { Free(); }
  std::string_view view() const { return {p_, size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The room after the bytes, at least n bytes of it; *room is its size.
  char* Room(size_t n, size_t* room) {
    if (cap_ - size_ < n) {
      static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
      size_t cap = std::max({cap_ * 2, size_ + n, kFirst});
      cap = (cap + page - 1) / page * page;
      void* p = p_ ? ::mremap(p_, cap_, cap, MREMAP_MAYMOVE)
                   : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      p_ = static_cast<char*>(p);
      cap_ = cap;
      if (cap_ > kFirst) ::madvise(p_, cap_, MADV_HUGEPAGE);
    }
    if (populated_ < size_ + kAhead && populated_ < cap_) {
      const size_t to = std::min(cap_, size_ + 2 * kAhead);
      PopulatePages(p_ + populated_, to - populated_);
      populated_ = to;
    }
    *room = cap_ - size_;
    return p_ + size_;
  }
  void Added(size_t n) { size_ += n; }
  // Drops the first n bytes; a large buffer left empty gives its memory back.
  void Drop(size_t n) {
    if (n < size_) std::memmove(p_, p_ + n, size_ - n);
    size_ -= n;
    if (size_ == 0 && cap_ > kFirst) Free();
  }

 private:
  static constexpr size_t kFirst = size_t(1) << 20;
  static constexpr size_t kAhead = size_t(16) << 20;  // the most one read takes
  void Free() {
    if (p_) ::munmap(p_, cap_);
    p_ = nullptr;
    size_ = cap_ = populated_ = 0;
  }
  char* p_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  size_t populated_ = 0;  // the pages below are taken
};

// A response object with the request's id as its first member.
std::string WithId(std::string response, const std::string& id) {
  if (id.empty()) return response;
  return "{\"id\":" + id + (response.size() > 2 ? "," : "") + response.substr(1);
}

constexpr int kMalformedRequestNumber = json::kMalformedRequest;

// Enumerators may be given by term, where an argument's values name them.
bool ArgumentWords(const ArgSpec& spec, Descriptor* v, Status* error) {
  std::string typo, near;
  if (TermsToEnumerators(spec, v, &typo, &near)) return true;
  *error = Status::Error(-1700, "Can’t make “" + typo + "” into type constant (did you mean “" +
                                    near + "”?).");
  return false;
}

}  // namespace

std::optional<Event> RequestToEvent(json::Request req, Status* error) {
  if (req.kind != json::Request::Kind::kCommand) {
    auto spec = ParsePropertyPath(req.name, error);
    if (!spec) return std::nullopt;
    // A property may live on the desktop (screens, the pointer, the progress window).
    Event ev = req.kind == json::Request::Kind::kGet ? MakeGetEvent(*spec) : MakeSetEvent(*spec, *req.to);
    AttachDisplayEnvironment(&ev.attributes);
    return ev;
  }
  const Dictionary& d = Dictionary::Get();
  const CommandSpec* spec = d.FindByClass(req.name);
  if (!spec) spec = d.FindByClass(req.name + ":");
  // The command-line word ("find-text") or the term ("find text") name it too.
  if (!spec) spec = FindSubcommand(req.name);
  if (!spec || !Visible(*spec)) {
    // The nearest command-line word, for a request written by hand.
    std::vector<std::string> words;
    for (const auto& c : d.commands())
      if (Visible(*c)) words.push_back(Kebab(c->term));
    *error = Status::Error(-1708, "Tovrin doesn’t understand the “" + req.name + "” message." +
                                      DidYouMean(Kebab(req.name), words));
    return std::nullopt;
  }
  const std::string name = spec->class_name;
  auto named = [&](Descriptor v) {
    if (!req.names || !HoldsRecord(v)) return v;
    auto value = Unpack(v);
    if (!value) return v;
    auto d = MakeDescriptor(WithKeywordKeys(std::move(*value)));
    return d ? std::move(*d) : std::move(v);
  };
  std::optional<Descriptor> direct;
  if (req.direct) {
    if (!spec->has_direct) {
      *error = Status::Error(-1701, name + " takes no direct parameter.");
      return std::nullopt;
    }
    if (!ArgumentWords(spec->direct, &*req.direct, error)) return std::nullopt;
    direct = named(std::move(*req.direct));
  }
  // The option's name ("in", "replacing-with") stands for the key too; any other key is
  // left for the event builder to refuse.
  std::vector<std::pair<std::string, Descriptor>> args;
  args.reserve(req.args.size());
  std::string unknown;
  for (auto& [key, v] : req.args) {
    const ArgSpec* arg = nullptr;
    for (const ArgSpec& a : spec->args)
      if (key == a.key) arg = &a;
    for (const ArgSpec& a : spec->args)
      if (!arg && Kebab(key) == Kebab(a.term)) arg = &a;
    if (!arg) {
      unknown = key;
      args.emplace_back(key, std::move(v));
      break;  // the first unknown key is the error
    }
    for (const auto& [k, d] : args) {
      if (k == arg->key) {
        *error = Status::Error(kMalformedRequestNumber,
                               "Malformed JSON request: argument “" + std::string(arg->key) +
                                   "” given twice.");
        return std::nullopt;
      }
    }
    if (!ArgumentWords(*arg, &v, error)) return std::nullopt;
    args.emplace_back(arg->key, named(std::move(v)));
  }
  std::optional<Event> built = BuildCommandEvent(*spec, std::move(direct), std::move(args), error);
  if (!built) {
    if (error->number == -1701) {
      // The nearest declared key, for a request written by hand.
      std::vector<std::string> keys;
      for (const ArgSpec& a : spec->args) keys.push_back(a.key);
      error->message += FromUtf8(DidYouMean(unknown, keys));
    }
    return std::nullopt;
  }
  Event ev = std::move(*built);
  if (spec->needs_display) AttachDisplayEnvironment(&ev.attributes);
  return ev;
}

std::string ResponseJson(const Reply& r, const std::string& id, bool names) {
  if (r.is_error()) return WithId(ErrorJson(r.error_number, r.error_message), id);
  if (!r.result) return WithId("{}", id);
  std::string out = "{\"result\":";
  if (names && HoldsRecord(*r.result)) {
    auto v = Unpack(*r.result);
    if (!v) return WithId("{}", id);
    json::AppendValue(WithNamedKeys(std::move(*v)), &out);
  } else if (!json::AppendUnpacked(*r.result, &out)) {
    return WithId("{}", id);
  }
  out += '}';
  return WithId(std::move(out), id);
}

bool WriteResponse(const Reply& r, const std::string& id, bool names, int fd) {
  const bool list = !r.is_error() && r.result && r.result->is_list() &&
                    !(names && HoldsRecord(*r.result));
  const bool text = !r.is_error() && r.result && IsUtxtAtom(*r.result);
  if (!list && !text) {
    std::string line = ResponseJson(r, id, names);
    line += '\n';
    return WriteAll(fd, line.data(), line.size());
  }
  // A list's items, or a text, a part at a time: the JSON of a long answer never stands
  // whole in memory. A list and a text always give their JSON.
  auto write = [fd](std::string_view part) { return WriteAll(fd, part.data(), part.size()); };
  const std::string head = id.empty() ? "{\"result\":" : "{\"id\":" + id + ",\"result\":";
  if (text) {
    const AtomBytes data = r.result->data();
    return write(head) && WriteUtxtAsJson(data.data(), data.size() / 2, write) && write("}\n");
  }
  return write(head + "[") && WriteItemsAsJson(r.result->items(), write) && write("]}\n");
}

int RunCallJson(Backend& backend, const ClientOptions& options, const std::string& cwd, int in_fd,
                int out_fd) {
  std::deque<Slot> slots;  // in request order; slots[k].tx == first_tx + k for sent ones
  uint64_t next_tx = 1;
  InputBuffer in;          // bytes read and not yet consumed as lines
  size_t scan = 0;         // where to look for the next newline
  bool in_eof = false;
  bool lost = false;
  std::string lost_why;
  std::string out;

  auto find_slot = [&](uint64_t tx) -> Slot* {
    // Transaction ids grow with the slots, so a binary search finds the slot.
    size_t lo = 0, hi = slots.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (slots[mid].tx < tx) lo = mid + 1; else hi = mid;
    }
    if (lo < slots.size() && slots[lo].tx == tx && !slots[lo].ready) return &slots[lo];
    return nullptr;
  };
  auto handle_line = [&](std::string_view line) {
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return;  // blank lines are skipped
    Slot s;
    s.tx = next_tx++;  // every slot has one, so that slots stay ordered by id
    Status err;
    auto req = json::ParseRequest(line, cwd, &err);
    std::optional<Event> ev;
    if (req) {
      s.id = req->id;
      s.names = req->names;
      ev = RequestToEvent(std::move(*req), &err);
    }
    if (!ev) {
      s.ready = true;
      s.line = WithId(ErrorJson(err.number, err.message), s.id);
    } else if (lost) {
      s.ready = true;
      s.line = WithId(ErrorJson(kConnectionInvalid, u"Connection is invalid."), s.id);
    } else {
      if (options.timeout_ms >= 0) s.deadline = NowMs() + options.timeout_ms;
      if (!backend.Send(s.tx, std::move(*ev))) {
        s.ready = true;
        s.line = WithId(ErrorJson(kConnectionInvalid, u"Connection is invalid."), s.id);
      }
    }
    slots.push_back(std::move(s));
  };
  auto take_lines = [&] {
    size_t start = 0;
    for (;;) {
      size_t nl = in.view().find('\n', scan);
      if (nl == std::string_view::npos) {
        scan = in.size();
        break;
      }
      handle_line(in.view().substr(start, nl - start));
      start = nl + 1;
      scan = start;
    }
    if (start > 0) {
      in.Drop(start);
      scan -= start;
    }
  };
  bool out_gone = false;  // standard output failed while a response was written
  auto flush_ready = [&]() -> bool {
    out.clear();
    while (!slots.empty() && slots.front().ready) {
      Slot& s = slots.front();
      if (!s.written) {
        out += s.line;
        out += '\n';
      }
      slots.pop_front();
    }
    return !out_gone && (out.empty() || WriteAll(out_fd, out.data(), out.size()));
  };

  // Reads go straight into the input buffer, at most this much at once.
  constexpr size_t kMaxRead = size_t(16) << 20;
  for (;;) {
    if (!flush_ready()) return kExitCommandError;  // standard output is gone
    if (in_eof && slots.empty()) break;
    bool want_input = !in_eof && slots.size() < kMaxInFlight;
    struct pollfd fds[2];
    int nfds = 0;
    int in_idx = -1, be_idx = -1;
    if (want_input) {
      fds[nfds] = {in_fd, POLLIN, 0};
      in_idx = nfds++;
    }
    if (!lost) {
      fds[nfds] = {backend.poll_fd(), short(POLLIN | (backend.wants_write() ? POLLOUT : 0)), 0};
      be_idx = nfds++;
    }
    int wait = -1;
    int64_t now = NowMs();
    for (const Slot& s : slots) {
      if (s.ready || s.deadline < 0) continue;
      int64_t left = std::max<int64_t>(0, s.deadline - now);
      if (wait < 0 || left < wait) wait = int(left);
    }
    int n = PollBriefly(fds, nfds_t(nfds), wait);
    if (n < 0 && errno != EINTR) return kExitUnreachable;
    if (be_idx >= 0 && (fds[be_idx].revents & POLLOUT) && !backend.Flush()) {
      lost = true;
      lost_why = "the connection to the daemon failed";
    }
    if (be_idx >= 0 && !lost && (fds[be_idx].revents & (POLLIN | POLLHUP | POLLERR))) {
      bool alive = backend.Receive([&](uint64_t tx, Reply r) {
        if (Slot* s = find_slot(tx)) {
          s->ready = true;
          if (s == &slots.front() && r.result &&
              (r.result->count() >= kLongList ||
               (IsUtxtAtom(*r.result) && r.result->data_size() >= kLongText))) {
            // Every response before it is out: a long list or text goes straight to the
            // output in parts (out holds nothing: flush_ready wrote it all).
            s->written = true;
            if (!out_gone && !WriteResponse(r, s->id, s->names, out_fd)) out_gone = true;
          } else {
            s->line = ResponseJson(r, s->id, s->names);
          }
        }
      }, &lost_why);
      if (!alive) lost = true;
    }
    if (in_idx >= 0 && (fds[in_idx].revents & (POLLIN | POLLHUP | POLLERR))) {
      size_t room;
      char* to = in.Room(size_t(1) << 16, &room);
      ssize_t got = ::read(in_fd, to, std::min(room, kMaxRead));
      if (got > 0) {
        in.Added(size_t(got));
        take_lines();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        in_eof = true;
        if (!in.empty()) handle_line(in.view());  // a last line without its newline
        in.Drop(in.size());
      }
    }
    now = NowMs();
    for (Slot& s : slots) {
      if (s.ready) continue;
      if (lost) {
        s.ready = true;
        s.line = WithId(ErrorJson(kConnectionInvalid, u"Connection is invalid."), s.id);
      } else if (s.deadline >= 0 && now >= s.deadline) {
        s.ready = true;
        s.line = WithId(ErrorJson(kTimedOut, u"AppleEvent timed out."), s.id);
      }
    }
  }
  if (lost) {
    std::string msg = "tovrin: " + lost_why + "\n";
    WriteAll(2, msg.data(), msg.size());
    return kExitUnreachable;
  }
  return kExitOk;
}

}  // namespace tovrin::cli
