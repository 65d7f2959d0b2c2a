#include "scripting/wire.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "scripting/pack.h"
#include "scripting/parallel.h"
#include "scripting/text.h"

namespace tovrin::wire {
namespace {

inline void PutU32(uint32_t v, std::string* out) {
  char b[4];
  std::memcpy(b, &v, 4);
  out->append(b, 4);
}

inline void PutU64(uint64_t v, std::string* out) {
  char b[8];
  std::memcpy(b, &v, 8);
  out->append(b, 8);
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  // The message's long atoms share blocks rather than taking one allocation each.
  Descriptor::Arena arena;
  // Set for a large message taken over whole: its texts are parts of it, not copies.
  Descriptor::SharedBytes* shared = nullptr;
  size_t remaining() const { return b_.size() - pos_; }
  bool U8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = uint8_t(b_[pos_++]);
    return true;
  }
  bool U32(uint32_t* v) {
    if (remaining() < 4) return false;
    std::memcpy(v, b_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (remaining() < 8) return false;
    std::memcpy(v, b_.data() + pos_, 8);
    pos_ += 8;
    return true;
  }
  // The next n bytes without taking them, or nothing when fewer remain.
  const char* Peek(size_t n) const { return remaining() < n ? nullptr : b_.data() + pos_; }
  // The next n bytes, or nothing when fewer remain.
  const char* Take(size_t n) {
    if (remaining() < n) return nullptr;
    const char* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace
constexpr size_t kMinDescriptorSize = 9;  // form, type, length or count
namespace {

}  // namespace
}  // namespace tovrin::wire

namespace tovrin {

// Fills descriptors in place while decoding, without temporaries.
struct DescriptorBuilder {
  template <typename R>
  static bool Read(R& r, uint32_t depth, Descriptor* out, std::string* error);
  // An atom's data, its header read; out holds no data or children.
  template <typename R>
  static bool ReadAtom(R& r, uint32_t type, uint32_t n, Descriptor* out, std::string* error);
};

template <typename R>
inline bool DescriptorBuilder::ReadAtom(R& r, uint32_t type, uint32_t n, Descriptor* out,
                                        std::string* error) {
  out->form_ = Descriptor::Form::kAtom;
  out->type_ = type;
  // UTF-16 comes in whole code units; dropping a stray last byte would change the text.
  if (type == code::kUtxt && n % 2 != 0) {
    *error = "a text atom has an odd number of bytes";
    return false;
  }
  // Short data is copied as one fixed-size block when the message has that many bytes
  // left, which is quicker than a copy of the exact length.
  const bool whole_block = r.remaining() >= Descriptor::kInline;
  const char* p = r.Take(n);
  if (!p) {
    *error = "descriptor data runs past the message";
    return false;
  }
  if (n != 0 && n < Descriptor::kInline && whole_block) {  // (no data: out stays as it is)
    std::memcpy(out->inline_, p, Descriptor::kInline);
    out->small_ = uint8_t(n);
    out->inline_[n] = 0;
  } else if (r.shared && type == code::kUtxt && n >= Descriptor::kInline &&
             reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) {
    // (A text at an odd address is copied: its units are read as char16_t.)
    r.shared->SetData(out, p, n);
  } else {
    r.arena.SetData(out, p, n);
  }
  return true;
}

template <typename R>
bool DescriptorBuilder::Read(R& r, uint32_t depth, Descriptor* out, std::string* error) {
  using wire::kMaxDepth;
  using wire::kMinDescriptorSize;
  if (depth > kMaxDepth) {
    *error = "descriptor nested too deeply";
    return false;
  }
  uint8_t form;
  uint32_t type, n;
  if (!r.U8(&form) || !r.U32(&type) || !r.U32(&n)) {
    *error = "truncated descriptor";
    return false;
  }
  switch (form) {
    case 0:
      out->Release();  // out may have started as a record (an event's parameters)
      return ReadAtom(r, type, n, out, error);
    case 1: {
      if (n > r.remaining() / kMinDescriptorSize) {
        *error = "list count exceeds the message";
        return false;
      }
      out->form_ = Descriptor::Form::kList;
      out->type_ = code::kList;  // lists are always 'list'
      auto& items = out->mutable_items();
      // Each item is built in its place at the end, so the list is written once; atoms,
      // the bulk of a large list, are read here without a call each.
      items.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        Descriptor* item = &items.emplace_back();
        if (const char* h = r.Peek(kMinDescriptorSize); h && h[0] == 0) {
          uint32_t item_type, item_n;
          std::memcpy(&item_type, h + 1, 4);
          std::memcpy(&item_n, h + 5, 4);
          r.Take(kMinDescriptorSize);
          if (!ReadAtom(r, item_type, item_n, item, error)) return false;
        } else if (!Read(r, depth + 1, item, error)) {
          return false;
        }
      }
      return true;
    }
    case 2: {
      if (n > r.remaining() / (kMinDescriptorSize + 4)) {
        *error = "record count exceeds the message";
        return false;
      }
      out->form_ = Descriptor::Form::kRecord;
      out->type_ = type;
      auto& entries = out->mutable_entries();
      entries.reserve(n);
      // Where each keyword sits, once a record is too long for a scan to be cheap: the
      // check stays linear in the number of entries.
      constexpr uint32_t kScanLimit = 16;
      std::unordered_map<FourCC, size_t> at;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t key;
        if (!r.U32(&key)) {
          *error = "truncated record entry";
          return false;
        }
        Descriptor d;
        if (!Read(r, depth + 1, &d, error)) return false;
        // A repeated keyword replaces the earlier entry, as setting it would.
        if (n <= kScanLimit) {
          bool replaced = false;
          for (auto& e : entries) {
            if (e.first == key) {
              e.second = std::move(d);
              replaced = true;
              break;
            }
          }
          if (!replaced) entries.emplace_back(key, std::move(d));
          continue;
        }
        auto [it, fresh] = at.try_emplace(key, entries.size());
        if (fresh)
          entries.emplace_back(key, std::move(d));
        else
          entries[it->second].second = std::move(d);
      }
      return true;
    }
    default:
      *error = "unknown descriptor form";
      return false;
  }
}

}  // namespace tovrin

namespace tovrin::wire {
namespace {
bool ReadDescriptor(Reader& r, uint32_t depth, Descriptor* out, std::string* error) {
  return DescriptorBuilder::Read(r, depth, out, error);
}
}  // namespace

// The encoding's size, so that it is written in one allocation.
size_t EncodedSize(const Descriptor& d) {
  switch (d.form()) {
    case Descriptor::Form::kAtom: return kMinDescriptorSize + d.data_size();
    case Descriptor::Form::kList: {
      size_t n = kMinDescriptorSize;
      for (const Descriptor& item : d.items())
        n += item.form() == Descriptor::Form::kAtom ? kMinDescriptorSize + item.data_size()
                                                    : EncodedSize(item);
      return n;
    }
    case Descriptor::Form::kRecord: {
      size_t n = kMinDescriptorSize;
      for (const auto& e : d.entries()) n += 4 + EncodedSize(e.second);
      return n;
    }
  }
  return kMinDescriptorSize;
}

namespace {
inline char* Put32(char* o, uint32_t v) {
  std::memcpy(o, &v, 4);
  return o + 4;
}
inline char* Head(char* o, Descriptor::Form form, FourCC type, uint32_t n) {
  *o++ = char(form);
  o = Put32(o, type);
  return Put32(o, n);
}

inline char* WriteAtom(const Descriptor& d, char* o, char* end) {
  AtomBytes b = d.data();
  o = Head(o, d.form(), d.type(), uint32_t(b.size()));
  if (b.size() < Descriptor::kInline && size_t(end - o) >= Descriptor::kInline) {
    std::memcpy(o, b.data(), Descriptor::kInline);  // inline data: one fixed-size copy
  } else {
    std::memcpy(o, b.data(), b.size());
  }
  return o + b.size();
}
}  // namespace

// Writes d at o; end is the end of the room, of which every byte up to it gets written.
char* WriteDescriptor(const Descriptor& d, char* o, char* end) {
  switch (d.form()) {
    case Descriptor::Form::kAtom: return WriteAtom(d, o, end);
    case Descriptor::Form::kList:
      o = Head(o, d.form(), d.type(), uint32_t(d.items().size()));
      for (const Descriptor& item : d.items())
        o = item.form() == Descriptor::Form::kAtom ? WriteAtom(item, o, end) : WriteDescriptor(item, o, end);
      return o;
    case Descriptor::Form::kRecord:
      o = Head(o, d.form(), d.type(), uint32_t(d.entries().size()));
      for (const auto& [key, v] : d.entries()) {
        o = Put32(o, key);
        o = WriteDescriptor(v, o, end);
      }
      return o;
  }
  return o;
}

void AppendDescriptor(const Descriptor& d, std::string* out) {
  size_t start = out->size();
  size_t n = EncodedSize(d);
  // A large message's memory is taken on several threads before it is written.
  out->reserve(start + n);
  PopulatePages(out->data() + start, n);
  out->resize(start + n);
  WriteDescriptor(d, out->data() + start, out->data() + out->size());
}

std::string EncodeDescriptor(const Descriptor& d) {
  std::string out;
  AppendDescriptor(d, &out);
  return out;
}

std::optional<Descriptor> DecodeDescriptor(std::string_view bytes, std::string* error) {
  Reader r(bytes);
  Descriptor d;
  if (!ReadDescriptor(r, 0, &d, error)) return std::nullopt;
  // The input must be exactly one descriptor, so leftover bytes are an error and not ignored.
  if (r.remaining() != 0) {
    *error = "trailing bytes after the descriptor";
    return std::nullopt;
  }
  return d;
}

// Builds the same record that EncodeReply writes by hand: number and message for an error, the
// direct value for a result, or no entries at all. Change the two together.
Descriptor ReplyDescriptor(const Reply& r) {
  Descriptor d = Descriptor::Record();
  if (r.is_error()) {
    d.Set(code::kErrn, Descriptor::Long(r.error_number));
    d.Set(code::kErrs, Descriptor::Text(r.error_message));
  } else if (r.result) {
    d.Set(code::kDirect, *r.result);
  }
  return d;
}

Reply ReplyFromDescriptor(const Descriptor& d) {
  Reply r;
  if (const Descriptor* n = d.Find(code::kErrn)) {
    // The mere presence of this key marks an error, so a number that is zero or cannot be
    // converted becomes -1 and the reply does not pass for a success.
    r.error_number = n->ScalarAs<int32_t>().value_or(-1);
    if (r.error_number == 0) r.error_number = -1;
    if (const Descriptor* s = d.Find(code::kErrs)) {
      // The data is UTF-16, so the byte count is halved: 10 bytes give 5 code units.
      r.error_message = std::u16string(reinterpret_cast<const char16_t*>(s->data().data()),
                                       s->data().size() / 2);
    }
    return r;
  }
  if (const Descriptor* v = d.Find(code::kDirect)) r.result = *v;
  return r;
}

namespace {
// The payload must start with 4 placeholder bytes, which are overwritten with the length of what
// follows them. A reply without a result is 22 bytes in all: the prefix holds 18, for 1 kind byte,
// 8 transaction bytes and a 9-byte empty record.
std::string Frame(std::string payload) {
  uint32_t n = uint32_t(payload.size() - 4);
  std::memcpy(payload.data(), &n, 4);
  return payload;
}
}  // namespace

std::string EncodeEvent(uint64_t transaction, const Event& ev) {
  std::string out(4, '\0');
  out.push_back(char(Kind::kEvent));
  PutU64(transaction, &out);
  PutU32(ev.event_class, &out);
  PutU32(ev.event_id, &out);
  // Attributes go before parameters; both are records, so DecodePayload could not notice a swap.
  AppendDescriptor(ev.attributes, &out);
  AppendDescriptor(ev.params, &out);
  return Frame(std::move(out));
}

EventEncoder::EventEncoder(uint64_t transaction, Event ev)
    : ev_(std::move(ev)), transaction_(transaction) {}

bool EventEncoder::Next(size_t budget, std::string* out) {
  const size_t target = out->size() + budget;
  if (!head_done_) {
    const size_t payload = 1 + 8 + 4 + 4 + EncodedSize(ev_.attributes) + EncodedSize(ev_.params);
    PutU32(uint32_t(payload), out);
    out->push_back(char(Kind::kEvent));
    PutU64(transaction_, out);
    PutU32(ev_.event_class, out);
    PutU32(ev_.event_id, out);
    writer_.Push(&ev_.params);
    writer_.Push(&ev_.attributes);
    head_done_ = true;
  }
  return writer_.Write(target, out);
}

bool detail::PartWriter::Write(size_t target, std::string* out) {
  auto head = [out](const Descriptor& d, uint32_t n) {
    out->push_back(char(d.form()));
    PutU32(d.type(), out);
    PutU32(n, out);
  };
  while (!steps_.empty() && out->size() < target) {
    Step& step = steps_.back();
    const Descriptor& d = *step.d;
    if (!step.started) {
      head(d, uint32_t(d.form() == Descriptor::Form::kAtom ? d.data_size() : d.count()));
      step.started = true;
    }
    switch (d.form()) {
      case Descriptor::Form::kAtom: {
        const AtomBytes data = d.data();
        const size_t n = std::min(data.size() - step.next, std::max<size_t>(target - out->size(), 1));
        out->append(data.data() + step.next, n);
        step.next += n;
        if (step.next == data.size()) steps_.pop_back();
        break;
      }
      case Descriptor::Form::kList: {
        const auto& items = d.items();
        // Atoms that fit are written here, the bulk of a long list; anything else is a
        // step of its own.
        while (step.next < items.size() && out->size() < target) {
          const Descriptor& item = items[step.next];
          if (item.form() != Descriptor::Form::kAtom ||
              item.data_size() > target - out->size() + 64) break;
          head(item, uint32_t(item.data_size()));
          out->append(item.data());
          ++step.next;
        }
        if (step.next == items.size()) {
          steps_.pop_back();
        } else if (out->size() < target) {
          const Descriptor* item = &items[step.next++];
          steps_.push_back({item});  // (step is not used after this)
        }
        break;
      }
      case Descriptor::Form::kRecord: {
        const auto& entries = d.entries();
        if (step.next == entries.size()) {
          steps_.pop_back();
        } else {
          const auto& [key, value] = entries[step.next++];
          PutU32(key, out);
          steps_.push_back({&value});
        }
        break;
      }
    }
  }
  return !steps_.empty();
}

namespace {
bool DeeperThan(const Descriptor& d, uint32_t limit) {
  if (limit == 0) return true;
  for (const Descriptor& i : d.items())
    if ((i.is_list() || i.is_record()) && DeeperThan(i, limit - 1)) return true;
  for (const auto& e : d.entries())
    if ((e.second.is_list() || e.second.is_record()) && DeeperThan(e.second, limit - 1)) return true;
  return false;
}

Reply TooDeepReply() {
  return Reply::Error(-1702, FromUtf8("The result is nested more than " + std::to_string(kMaxDepth - 1) +
                                      " levels deep and cannot be sent."));
}
}  // namespace

std::string EncodeReply(uint64_t transaction, const Reply& r) {
  // A result the peer's decoder would refuse is answered as an error instead, so the
  // caller gets a numbered error rather than a broken connection.
  if (!r.is_error() && r.result && DeeperThan(*r.result, kMaxDepth - 1)) {
    return EncodeReply(transaction, TooDeepReply());
  }
  std::string out(4, '\0');
  out.push_back(char(Kind::kReply));
  PutU64(transaction, &out);
  // The reply record is written directly, so a large result is not copied into it first.
  out.push_back(char(Descriptor::Form::kRecord));
  PutU32(code::kReco, &out);
  if (r.is_error()) {
    PutU32(2, &out);
    PutU32(code::kErrn, &out);
    AppendDescriptor(Descriptor::Long(r.error_number), &out);
    PutU32(code::kErrs, &out);
    AppendDescriptor(Descriptor::Text(r.error_message), &out);
  } else if (r.result) {
    PutU32(1, &out);
    PutU32(code::kDirect, &out);
    AppendDescriptor(*r.result, &out);
  } else {
    PutU32(0, &out);
  }
  return Frame(std::move(out));
}

ReplyEncoder::ReplyEncoder(uint64_t transaction, Reply r) : r_(std::move(r)), transaction_(transaction) {
  if (!r_.is_error() && r_.result && DeeperThan(*r_.result, kMaxDepth - 1)) r_ = TooDeepReply();
}

bool ReplyEncoder::Next(size_t budget, std::string* out) {
  const size_t target = out->size() + budget;
  if (!head_done_) {
    head_done_ = true;
    if (r_.is_error() || !r_.result) {
      out->append(EncodeReply(transaction_, r_));  // a few bytes
      return false;
    }
    const size_t payload = 1 + 8 + 1 + 4 + 4 + 4 + EncodedSize(*r_.result);
    PutU32(uint32_t(payload), out);
    out->push_back(char(Kind::kReply));
    PutU64(transaction_, out);
    out->push_back(char(Descriptor::Form::kRecord));
    PutU32(code::kReco, out);
    PutU32(1, out);
    PutU32(code::kDirect, out);
    writer_.Push(&*r_.result);
  }
  return writer_.Write(target, out);
}

namespace {
constexpr FourCC kProgUnit = FourCCOf("unit"), kProgDone = FourCCOf("done"),
                 kProgTotal = FourCCOf("totl"), kProgFound = FourCCOf("fond"),
                 kUnitBytes = FourCCOf("byts"), kUnitItems = FourCCOf("item");
}  // namespace

bool AttributeIsTrue(const Descriptor& attributes, FourCC key) {
  const Descriptor* v = attributes.is_record() ? attributes.Find(key) : nullptr;
  if (!v || v->form() != Descriptor::Form::kAtom) return false;
  if (v->type() == code::kTrue) return true;
  return v->type() == code::kBool && v->data().size() == 1 && v->data()[0] != 0;
}

std::string EncodeProgress(uint64_t transaction, const Progress& p) {
  std::string out(4, '\0');
  out.push_back(char(Kind::kProgress));
  PutU64(transaction, &out);
  // Written directly, as a reply is: streamed items are not copied into a record first.
  out.push_back(char(Descriptor::Form::kRecord));
  PutU32(code::kReco, &out);
  PutU32(2 + (p.total >= 0) + !p.found.empty(), &out);
  PutU32(kProgUnit, &out);
  AppendDescriptor(Descriptor::TypeCode(code::kEnum, p.unit == Progress::Unit::kBytes ? kUnitBytes : kUnitItems), &out);
  PutU32(kProgDone, &out);
  AppendDescriptor(Descriptor::Scalar<int64_t>(code::kComp, p.done), &out);
  if (p.total >= 0) {
    PutU32(kProgTotal, &out);
    AppendDescriptor(Descriptor::Scalar<int64_t>(code::kComp, p.total), &out);
  }
  if (!p.found.empty()) {
    PutU32(kProgFound, &out);
    out.push_back(char(Descriptor::Form::kList));
    PutU32(code::kList, &out);
    PutU32(uint32_t(p.found.size()), &out);
    for (const Descriptor& f : p.found) AppendDescriptor(f, &out);
  }
  return Frame(std::move(out));
}

Progress ProgressFromDescriptor(const Descriptor& d) {
  Progress p;
  auto number = [&](FourCC key, int64_t fallback) {
    const Descriptor* v = d.Find(key);
    if (!v) return fallback;
    auto c = v->CoerceTo(code::kComp);
    if (!c || c->data().size() != 8) return fallback;
    int64_t n;
    std::memcpy(&n, c->data().data(), 8);
    return n;
  };
  if (const Descriptor* u = d.Find(kProgUnit); u && u->data().size() == 4) {
    FourCC c;
    std::memcpy(&c, u->data().data(), 4);
    if (c == kUnitBytes) p.unit = Progress::Unit::kBytes;
  }
  p.done = number(kProgDone, 0);
  p.total = number(kProgTotal, -1);
  if (const Descriptor* f = d.Find(kProgFound); f && f->is_list())
    p.found = f->items();
  return p;
}

namespace {
std::optional<Message> ReadMessage(Reader& r, std::string* error) {
  Message m;
  uint8_t kind;
  if (!r.U8(&kind) || !r.U64(&m.transaction)) {
    *error = "truncated message header";
    return std::nullopt;
  }
  if (kind == uint8_t(Kind::kEvent)) {
    m.kind = Kind::kEvent;
    if (!r.U32(&m.event.event_class) || !r.U32(&m.event.event_id)) {
      *error = "truncated event header";
      return std::nullopt;
    }
    if (!ReadDescriptor(r, 0, &m.event.attributes, error) ||
        !ReadDescriptor(r, 0, &m.event.params, error))
      return std::nullopt;
    if (!m.event.params.is_record() || !m.event.attributes.is_record()) {
      *error = "event parameters are not a record";
      return std::nullopt;
    }
  } else if (kind == uint8_t(Kind::kReply)) {
    m.kind = Kind::kReply;
    if (!ReadDescriptor(r, 0, &m.reply, error)) return std::nullopt;
    if (!m.reply.is_record()) {
      *error = "reply is not a record";
      return std::nullopt;
    }
  } else if (kind == uint8_t(Kind::kProgress)) {
    m.kind = Kind::kProgress;
    if (!ReadDescriptor(r, 0, &m.progress, error)) return std::nullopt;
    if (!m.progress.is_record()) {
      *error = "progress is not a record";
      return std::nullopt;
    }
  } else {
    *error = "unknown message kind";
    return std::nullopt;
  }
  if (r.remaining() != 0) {
    *error = "trailing bytes after the message";
    return std::nullopt;
  }
  return m;
}
}  // namespace

std::optional<Message> DecodePayload(std::string_view payload, std::string* error) {
  Reader r(payload);
  return ReadMessage(r, error);
}

std::optional<Message> DecodePayload(std::string&& payload, std::string* error) {
  // A small message is copied as the view's is; a large one is kept, and its texts point
  // into it (so that a long list of texts costs no second copy of them).
  if (payload.size() < (size_t(1) << 20)) {
    const std::string taken = std::move(payload);
    return DecodePayload(std::string_view(taken), error);
  }
  return DecodePayloadSharing(std::move(payload), error);
}

std::optional<Message> DecodePayloadSharing(std::string&& payload, std::string* error) {
  if (payload.size() > UINT32_MAX) {  // (more atoms than a shared buffer counts)
    const std::string taken = std::move(payload);
    return DecodePayload(std::string_view(taken), error);
  }
  Descriptor::SharedBytes shared(std::move(payload));
  Reader r(shared.bytes());
  r.shared = &shared;
  return ReadMessage(r, error);
}

void FrameReader::ReserveFrame(size_t incoming) {
  constexpr size_t kLarge = size_t(1) << 20;
  const size_t buffered = buf_.size() - pos_;
  if (buffered < 4 || buf_.capacity() - buf_.size() >= incoming) return;
  uint32_t n;
  std::memcpy(&n, buf_.data() + pos_, 4);
  const size_t frame = 4 + size_t(n);
  // Only for a frame that is allowed, and that the peer has sent an eighth of: the
  // length alone never sizes an allocation.
  if (n > max_ || frame < kLarge || buffered + incoming < frame / 8 || buffered >= frame) return;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.reserve(frame);
  // The rest of the frame's memory is taken now, on several threads, rather than a page
  // at a time on this one as the bytes come in.
  PopulatePages(buf_.data() + buf_.size(), frame - buf_.size());
}

// Returns 1 with a payload, 0 when more bytes are needed, or -1 when the announced length exceeds
// max_. Nothing is consumed on 0 or -1, so calling again after -1 gives -1 until the buffer
// changes.
int FrameReader::Next(std::string* payload) {
  if (buf_.size() - pos_ < 4) return 0;
  uint32_t n;
  std::memcpy(&n, buf_.data() + pos_, 4);
  if (n > max_) return -1;
  // Subtracting from the buffered size, which is known to be at least 4, avoids the overflow that
  // adding 4 to a large n could cause.
  if (buf_.size() - pos_ - 4 < n) return 0;
  if (pos_ == 0 && buf_.size() == 4 + size_t(n) && n >= (1u << 20)) {
    // A large frame alone in the buffer: the buffer itself becomes the payload, which
    // saves a second copy of it (and the fresh memory that copy would take).
    buf_.erase(0, 4);
    payload->swap(buf_);
    // After the swap buf_ holds whatever the caller's string contained; this drops it so that it
    // is not parsed as the next frame. pos_ is already 0 here.
    std::string().swap(buf_);
    return 1;
  }
  payload->assign(buf_.data() + pos_ + 4, n);
  pos_ += 4 + size_t(n);
  // Compact once the consumed prefix dominates, so the buffer does not grow forever.
  if (pos_ > (1u << 16) && pos_ * 2 > buf_.size()) {
    // Erasing moves the unread tail to the front, and that tail is shorter than the prefix
    // dropped. With pos_ at 70000 of 100000 bytes, 30000 are moved.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return 1;
}

}  // namespace tovrin::wire
