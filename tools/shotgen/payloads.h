#pragma once
// The addon's side of the pixel data: records written as payloads and wrapped in frames.

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/records.h"

namespace qc::shotgen {

// Header payload (format 16). Texts longer than 255 bytes are cut at 255.
std::string encodeHeader(const Header& h);

// Row payload in format 1, 2 or 3 (member entries of 2 bytes, or 4 bytes in format 3).
std::string encodePayload(const Data& d, std::uint8_t format);

// Format byte, big-endian length, payload, Fletcher-16 checksum.
std::string frame(std::uint8_t format, std::string_view payload);

}  // namespace qc::shotgen
