// Strictly increasing sequences of 64-bit numbers in Golomb-Rice code: each gap less one,
// its high part in unary (ones ended by a zero), its low k bits as they are. For n values spread
// evenly over a range R, a gap costs about log2(R / n) + 1.5 bits: a fingerprint among 100 000
// costs 6 bytes, a position among 11 million entries of which 100 000 change costs one.
//
//   section   count (u64 LE), k (u8), length of the bits in bytes (u64 LE), the bits (first
//             bit in the high bit of the first byte; the last byte padded with zeros)
//
// The reader trusts nothing: a section that is cut, a sum that would pass 2^64, bits left over
// beyond the padding, all are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gx {

// Appends the section of the values (strictly increasing) to `out`, with the k that makes it
// shortest.
void AppendRiceSection(std::span<const std::uint64_t> increasing, std::string& out);

// Reads one section at `at` (advanced past it); nullopt when it is malformed.
std::optional<std::vector<std::uint64_t>> ReadRiceSection(std::string_view bytes, std::size_t& at);

}  // namespace gx
