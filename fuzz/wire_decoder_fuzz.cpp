// libFuzzer target: the wire decoder, fed arbitrary payloads and framed streams. Whatever
// decodes must encode back to bytes that decode to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scripting/pack.h"
#include "scripting/wire.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;

  if (auto d = wire::DecodeDescriptor(bytes, &error)) {
    std::string again = wire::EncodeDescriptor(*d);
    auto d2 = wire::DecodeDescriptor(again, &error);
    if (!d2 || !(*d2 == *d)) std::abort();
    // Unpacking whatever arrives must not fail either.
    (void)Unpack(*d);
  }

  // Decoding a payload taken over (its texts parts of it) gives the same message.
  {
    auto copied = wire::DecodePayload(bytes, &error);
    auto shared = wire::DecodePayloadSharing(std::string(bytes), &error);
    if (bool(copied) != bool(shared)) std::abort();
    if (copied && (copied->kind != shared->kind || copied->transaction != shared->transaction ||
                   copied->event.event_class != shared->event.event_class ||
                   copied->event.event_id != shared->event.event_id ||
                   copied->event.params != shared->event.params ||
                   copied->event.attributes != shared->event.attributes ||
                   copied->reply != shared->reply || copied->progress != shared->progress))
      std::abort();
  }

  if (auto m = wire::DecodePayload(bytes, &error)) {
    std::string framed = m->kind == wire::Kind::kEvent
                             ? wire::EncodeEvent(m->transaction, m->event)
                             : wire::EncodeReply(m->transaction, wire::ReplyFromDescriptor(m->reply));
    auto m2 = wire::DecodePayload(std::string_view(framed).substr(4), &error);
    if (!m2 || m2->transaction != m->transaction) std::abort();
    if (m->kind == wire::Kind::kEvent) {
      // Encoded a part at a time, the same frame.
      wire::EventEncoder encoder(m->transaction, m->event);
      std::string parts;
      while (encoder.Next(1 + size % 13, &parts)) {
      }
      if (parts != framed) std::abort();
    } else if (m->kind == wire::Kind::kReply) {
      wire::ReplyEncoder encoder(m->transaction, wire::ReplyFromDescriptor(m->reply));
      std::string parts;
      while (encoder.Next(1 + size % 13, &parts)) {
      }
      if (parts != framed) std::abort();
    }
  }

  // The same bytes as a stream, in two uneven pieces, with a small message limit.
  wire::FrameReader reader(1 << 16);
  size_t half = size / 3;
  reader.Feed(bytes.data(), half);
  std::string payload;
  for (int round = 0; round < 2; ++round) {
    int r;
    while ((r = reader.Next(&payload)) == 1) (void)wire::DecodePayload(payload, &error);
    if (r < 0) break;
    if (round == 0) reader.Feed(bytes.data() + half, size - half);
  }
  return 0;
}
