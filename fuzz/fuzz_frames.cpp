// Arbitrary bytes as block bits: frames, then every record decoder on whatever comes out.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/codec.h"
#include "decode/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  std::vector<bool> bits;
  bits.reserve(size * 8);
  for (std::size_t i = 0; i < size; ++i)
    for (int k = 7; k >= 0; --k) bits.push_back((data[i] >> k) & 1);
  if (auto frame = Unframe(bits)) {
    (void)DecodeHeader(frame->Format, frame->Payload);
    for (const Member& m : DecodePayload(frame->Format, frame->Payload).value.List) (void)m.String();
  }
  // The decoders also see raw payloads directly, in every format.
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (std::uint8_t format : {1, 2, 3, 16}) {
    (void)DecodeHeader(format, raw);
    for (const Member& m : DecodePayload(format, raw).value.List) (void)m.String();
  }
  return 0;
}
