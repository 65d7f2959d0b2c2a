#pragma once
// The wire codec: descriptors, events and replies as bytes. docs/protocol.md is the
// reference for the format. Decoding checks every length and count against the bytes
// that remain, limits nesting depth, and never trusts a count to size an allocation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/event.h"
#include "scripting/request_context.h"

namespace tovrin::wire {

inline constexpr uint32_t kMaxDepth = 256;
inline constexpr uint32_t kDefaultMaxMessage = 512u << 20;  // 512 MiB

// kProgress: daemon → client, only for events that asked for it (attribute 'prog').
enum class Kind : uint8_t { kEvent = 1, kReply = 2, kProgress = 3 };

// The event attribute that asks for progress messages (a boolean).
inline constexpr FourCC kProgressAttribute = FourCCOf("prog");
// The event attribute that asks for a list result to be streamed in progress messages.
inline constexpr FourCC kStreamAttribute = FourCCOf("strm");
// Whether the attribute `key` of an event is true (a 'true' atom, or a 'bool' atom that is
// not zero).
bool AttributeIsTrue(const Descriptor& attributes, FourCC key);

void AppendDescriptor(const Descriptor& d, std::string* out);
// The number of bytes AppendDescriptor appends.
size_t EncodedSize(const Descriptor& d);
std::string EncodeDescriptor(const Descriptor& d);
// Decodes exactly one descriptor that fills `bytes`; nothing (with *error) otherwise.
std::optional<Descriptor> DecodeDescriptor(std::string_view bytes, std::string* error);

struct Message {
  Kind kind = Kind::kEvent;
  uint64_t transaction = 0;
  Event event;             // kEvent
  Descriptor reply;        // kReply: a record with '----', or 'errn' and 'errs'
  Descriptor progress;     // kProgress: a record ('unit', 'done', 'totl', 'fond')
};

// A whole framed message: 4-byte length, then the payload.
std::string EncodeEvent(uint64_t transaction, const Event& ev);

namespace detail {
// Writes descriptors exactly as AppendDescriptor does, a part at a time (atoms of a list
// written in a run, anything larger a step of its own, long data cut anywhere).
class PartWriter {
 public:
  // Queues a descriptor, to be written before those queued earlier; it must stay where
  // it is until written.
  void Push(const Descriptor* d) { steps_.push_back({d}); }
  // Appends to *out until it holds about `target` bytes (more when one small atom or
  // header runs past it); false once everything queued is written.
  bool Write(size_t target, std::string* out);

 private:
  struct Step {
    const Descriptor* d;
    size_t next = 0;       // the next child, or for an atom how much of its data is out
    bool started = false;  // the descriptor's head is out
  };
  std::vector<Step> steps_;
};
}  // namespace detail

// The bytes of EncodeEvent made a part at a time, for an event too large to be written
// out whole beside itself: the event is held until its last byte is made. Not moved
// once Next has been called.
class EventEncoder {
 public:
  EventEncoder(uint64_t transaction, Event ev);
  // Appends the next bytes of the frame to *out, about `budget` of them (more when one
  // small atom or header runs past it); false once the frame is complete.
  bool Next(size_t budget, std::string* out);

 private:
  Event ev_;
  uint64_t transaction_;
  bool head_done_ = false;
  detail::PartWriter writer_;
};

// The bytes of EncodeReply made a part at a time, in the same way.
class ReplyEncoder {
 public:
  ReplyEncoder(uint64_t transaction, Reply r);
  bool Next(size_t budget, std::string* out);

 private:
  Reply r_;
  uint64_t transaction_;
  bool head_done_ = false;
  detail::PartWriter writer_;
};

std::string EncodeReply(uint64_t transaction, const Reply& r);
std::string EncodeProgress(uint64_t transaction, const Progress& p);
Progress ProgressFromDescriptor(const Descriptor& d);
// Decodes one payload (without its length prefix).
std::optional<Message> DecodePayload(std::string_view payload, std::string* error);
// The same, the payload taken over: the texts of a large message are parts of it rather
// than copies, and keep it while any of them lives.
std::optional<Message> DecodePayload(std::string&& payload, std::string* error);
// The same whatever the payload's size (the overload above copies a small one).
std::optional<Message> DecodePayloadSharing(std::string&& payload, std::string* error);

Descriptor ReplyDescriptor(const Reply& r);
Reply ReplyFromDescriptor(const Descriptor& d);

// Incremental framing for a stream: feed bytes, take whole payloads.
class FrameReader {
 public:
  explicit FrameReader(uint32_t max_message = kDefaultMaxMessage) : max_(max_message) {}
  void Feed(const char* data, size_t n) {
    ReserveFrame(n);
    buf_.append(data, n);
  }
  // 1: *payload holds one payload; 0: need more bytes; -1: the stream is bad (oversized).
  int Next(std::string* payload);
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  // Room for the whole of a large frame once an eighth of it has come, rather than a
  // buffer that doubles (each time copied) while the frame comes in.
  void ReserveFrame(size_t incoming);
  std::string buf_;
  size_t pos_ = 0;
  uint32_t max_;
};

}  // namespace tovrin::wire
