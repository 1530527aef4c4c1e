// The downloaded lists in compact form (lists/CompactListFormat.h), signed by the maker: the
// whole check of a file, and the maker's side that writes one.
//
// The signature covers the header, and the header holds the SHA-256 of the body: the check
// verifies the signature (64 bytes of work), then hashes the body a window at a time while it
// checks the tables' order, so a list of eleven million entries is judged ready in one pass
// over its 90 MB, and a mapped file gives its pages back as the pass goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/CompactListFormat.h"

namespace gx {

// The largest file the bounds allow (both tables full, their indexes, the adult patterns).
inline constexpr std::uint64_t kMaxCompactFileBytes =
    kCompactBodyOffset + 16 * kMaxCompactEntries +
    8 * ((std::uint64_t{1} << FingerprintTable::kMaxIndexBits) + 1) + 4 +
    kMaxCompactAdultEntries * (1 + kMaxCompactAdultEntryBytes);

struct CheckedCompactList {
    CompactFault fault = CompactFault::None;
    CompactHeader header;  // filled only when fault is None
};

// Header, signature with the public key in PEM, body. `doneWith` as CheckCompactBody's.
CheckedCompactList CheckCompactList(std::string_view file, std::string_view publicKeyPem,
                                    const WindowDone& doneWith = {});

// The serial in a compact list's header, before any check (nullopt when it is not one).
std::optional<std::uint64_t> PeekCompactSerial(std::string_view bytes);

// The header and its signature (192 bytes); nullopt when the key cannot sign.
std::optional<std::string> SignCompactHeader(const CompactHeader& header,
                                             const std::string& privateKeyPem);

struct CompactContent {
    std::uint64_t serial = 0;
    std::uint64_t published = 0;
    ListFingerprints fingerprints;  // sorted, no duplicates
    std::vector<std::string> adult;
};

// The maker's side: the whole signed file; nullopt when the key cannot sign or the content
// breaks the bounds.
std::optional<std::string> WriteCompactList(const CompactContent& content,
                                            const std::string& privateKeyPem);

}  // namespace gx
