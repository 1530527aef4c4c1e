// A signed difference between two compact lists (CompactBundle.h): what the refresh downloads
// instead of the whole lists when it holds a recent serial.
//
//   header     128 bytes  magic "GXDELTA\x1A", format version (u32 LE, 1), 4 bytes of zero,
//                         serial it applies to (u64), serial it makes (u64), SHA-256 of the
//                         body it applies to (32 bytes), payload length (u64), SHA-256 of the
//                         payload (32 bytes), 24 bytes of zero
//   signature   64 bytes  the maker's Ed25519 signature of the header
//   result     192 bytes  the signed header of the list it makes, as the whole list has it
//   payload               four Rice sections (RiceCoding.h): the positions in the old exact
//                         table of the fingerprints removed, the exact fingerprints added, the
//                         same two for the host table; then the new adult section, its length
//                         (u64) first
//
// Applying merges the old table with the changes straight into the sink (a file), and the
// result is the maker's whole file byte for byte: its header signed by the maker, its body's
// hash checked at the end. Nothing is trusted: a difference for another base, a removal of a
// position that is not there, an addition already present, a count or a hash that does not come
// out as the result's header says, each refuses the difference. Memory in, sink out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lists/CompactListFormat.h"

namespace gx {

inline constexpr char kListDifferenceMagic[] = "GXDELTA\x1A";
inline constexpr std::uint32_t kListDifferenceFormat = 1;
inline constexpr std::size_t kListDifferenceHeaderSize = 128;
inline constexpr std::size_t kListDifferencePayloadOffset = 128 + 64 + kCompactBodyOffset;

// The largest difference worth downloading instead of whole lists of `wholeBytes`: the whole
// lists' size and the difference's own heads. The maker writes none larger.
inline constexpr std::uint64_t MaxDifferenceBytes(std::uint64_t wholeBytes) {
    return wholeBytes + kListDifferencePayloadOffset + 4 * 17 + 8;
}

enum class DifferenceFault {
    None,
    Truncated,     // shorter or longer than its header says
    BadMagic,      // not a difference
    BadFormat,     // another version, reserved bytes not zero
    BadSignature,  // the difference or its result's header not signed by the maker's key
    WrongBase,     // made for other lists than the ones in use
    BadPayload,    // the changes are malformed or do not fit the base
    BadResult,     // the merged lists are not the ones the result's header names
    WriteFailed,   // the sink refused the result
};

std::string DescribeDifferenceFault(DifferenceFault fault);

// The two serials of a difference's header, before any check.
struct DifferenceSerials {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
std::optional<DifferenceSerials> PeekDifferenceSerials(std::string_view bytes);

// Applies the difference to the base (a whole compact file that passed CheckCompactList, and its
// header): the result's bytes go to the sink in order.
DifferenceFault ApplyListDifference(std::string_view difference, std::string_view publicKeyPem,
                                    std::string_view base, const CompactHeader& baseHeader,
                                    const std::function<bool(std::string_view)>& sink);

// The maker's signature around changes: the difference's header for the base (its serial and
// body hash), the result's signed header (192 bytes) as it is, then the payload.
std::optional<std::string> SignListDifference(const CompactHeader& base,
                                              std::string_view resultSignedHeader,
                                              const std::string& payload,
                                              const std::string& privateKeyPem);

// The maker's side: the difference from one whole checked list to another; nullopt when the key
// cannot sign or a file is not a compact list.
std::optional<std::string> WriteListDifference(std::string_view from, std::string_view to,
                                               const std::string& privateKeyPem);

}  // namespace gx
