// The compact form of the downloaded lists: fingerprints (ListFingerprint.h) instead of texts,
// in a file that is mapped and searched in place.
//
//   header     128 bytes  magic "GXTABLE\x1A", format version (u32 LE, 1), 4 bytes of zero,
//                         list serial (u64), publication date (u64, seconds since 1970),
//                         exact count (u64), host count (u64), exact index bits (u32), host
//                         index bits (u32), adult section length (u64), SHA-256 of the body
//                         (32 bytes), the domain label counts (u32: bit k set when a "*.domain"
//                         entry has k labels, bit 31 for 31 or more), the host flags (u32: bit 0
//                         set when a whole-host entry names a port), 24 bytes of zero
//   signature   64 bytes  the maker's Ed25519 signature of the header (which holds the body's
//                         hash, so the signature covers everything)
//   body                  the exact table, the host table (FingerprintTable.h: u64 each), the
//                         exact index, the host index (u32 each), then the adult section: a
//                         count (u32) and that many entries, each a length byte and its
//                         Windows-1252 characters, as the adult patterns are written today
//
// The exact table holds the fingerprints of the address entries folded, and of their canonical
// forms folded where those differ; the host table the fingerprints of the whole-host entries'
// hosts: "host" (or "host:port") for "host/*", "*.host" for "*.host/*". The tables start at
// byte 192, so every number in them is aligned. The label counts and the port flag let a lookup
// skip the parent domains and the ports that no entry could match: each fingerprint asked costs
// a SHA-256 and a cache miss.
//
// Nothing here trusts the bytes: the sizes are checked against the header before any view is
// made, and the body (hash, order of the tables, indexes, adult section) by CheckCompactBody.
// The signature is the update's to check. Memory in, memory out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lists/FingerprintTable.h"
#include "platform/program/Sha256Stream.h"

namespace gx {

inline constexpr char kCompactListMagic[] = "GXTABLE\x1A";  // 8 bytes, without the NUL
inline constexpr std::uint32_t kCompactListFormat = 1;
inline constexpr std::size_t kCompactHeaderSize = 128;
inline constexpr std::size_t kCompactSignatureSize = 64;
inline constexpr std::size_t kCompactBodyOffset = kCompactHeaderSize + kCompactSignatureSize;
// Bounds: eleven million entries fit with room to spare.
inline constexpr std::uint64_t kMaxCompactEntries = 64ull << 20;
inline constexpr std::size_t kMaxCompactAdultEntries = 512;
inline constexpr std::size_t kMaxCompactAdultEntryBytes = 128;
inline constexpr std::uint32_t kHostEntriesWithPorts = 1;

// The bit of CompactHeader::domainLabels for a domain name ("b.example": 2 labels).
std::uint32_t DomainLabelBit(std::string_view name);

struct CompactHeader {
    std::uint64_t serial = 0;
    std::uint64_t published = 0;
    std::uint64_t exactCount = 0;
    std::uint64_t hostCount = 0;
    unsigned exactBits = 0;
    unsigned hostBits = 0;
    std::uint64_t adultBytes = 0;
    Sha256Digest bodySha256{};
    std::uint32_t domainLabels = 0;  // bit k: some "*.domain" entry has k labels
    std::uint32_t hostFlags = 0;     // kHostEntriesWithPorts

    // The body's length in bytes, from the counts and bits.
    std::uint64_t BodySize() const;
};

enum class CompactFault {
    None,
    Truncated,     // shorter or longer than its header says
    BadMagic,      // not a compact list
    BadFormat,     // another version, reserved bytes not zero, index bits not the counts' own
    TooLarge,      // more entries than the bound
    BadSignature,  // not signed by the maker's key
    BadHash,       // the body is not the one the header names
    BadTables,     // a table out of order, an index that does not match it
    BadAdult,      // the adult section is malformed
};

// A short French sentence for the log.
std::string DescribeCompactFault(CompactFault fault);

// The header's fields, when the first bytes are a compact list's header; `fileSize` is checked
// against the body it announces, and the bytes must start on an 8-byte boundary (a mapping, a
// heap buffer): the tables are read in place.
std::optional<CompactHeader> ParseCompactHeader(std::string_view bytes, std::uint64_t fileSize,
                                                CompactFault& fault);
// The same with no file behind it yet (a difference's result): the size is not checked.
std::optional<CompactHeader> ParseCompactHeaderAlone(std::string_view bytes, CompactFault& fault);
std::string EncodeCompactHeader(const CompactHeader& header);

// Views into a whole file whose header ParseCompactHeader accepted.
struct CompactTables {
    FingerprintTable exact;
    FingerprintTable hosts;
    std::string_view adult;  // the adult section
};
CompactTables TablesOf(const CompactHeader& header, std::string_view file);

// The checks of the body, in one pass a window at a time: its SHA-256 against the header's, the
// order of the tables and their indexes, the adult section. `doneWith(offset, length)` is told
// of each window once it is read, so that a mapped file can give back its pages at once.
using WindowDone = std::function<void(std::size_t offset, std::size_t length)>;
CompactFault CheckCompactBody(const CompactHeader& header, std::string_view file,
                              const WindowDone& doneWith = {});

// The adult patterns of an adult section; nullopt when it is malformed.
std::optional<std::vector<std::string>> ParseAdultSection(std::string_view section);
std::string EncodeAdultSection(const std::vector<std::string>& entries);

// The sorted fingerprints of a malicious list's entries, as the maker writes them.
struct ListFingerprints {
    std::vector<std::uint64_t> exact;
    std::vector<std::uint64_t> hosts;
    std::uint32_t domainLabels = 0;  // as CompactHeader's
    std::uint32_t hostFlags = 0;
};
ListFingerprints FingerprintsOfEntries(const std::vector<std::string>& entries);

// The body of these tables and adult patterns, with the header's counts, index bits, body hash,
// label counts and flags filled in (its serial and date are the caller's); nullopt when a table
// is not sorted or holds a fingerprint twice.
std::optional<std::string> CompactBodyOf(const ListFingerprints& tables,
                                         const std::vector<std::string>& adult,
                                         CompactHeader& header);

// Writes a body in order: the exact fingerprints, then the host ones, then Finish. Each goes to
// the sink in pieces; the header's counts and bits say what must come. False from a call when
// the order or the counts are broken, or when the sink refused a piece.
class CompactBodyWriter {
  public:
    using Sink = std::function<bool(std::string_view)>;
    CompactBodyWriter(std::uint64_t exactCount, std::uint64_t hostCount, Sink sink);
    bool AddExact(std::uint64_t fingerprint);
    bool AddHost(std::uint64_t fingerprint);
    // The indexes and the adult section; the SHA-256 of the whole body, nullopt on a fault.
    std::optional<Sha256Digest> Finish(std::string_view adultSection);

  private:
    bool Add(std::uint64_t fingerprint, FingerprintIndexBuilder& index, std::uint64_t& last,
             std::uint64_t& written, std::uint64_t count);
    bool Emit(std::string_view bytes);
    bool Flush();

    std::uint64_t exactCount_;
    std::uint64_t hostCount_;
    FingerprintIndexBuilder exactIndex_;
    FingerprintIndexBuilder hostIndex_;
    std::uint64_t exactWritten_ = 0;
    std::uint64_t hostWritten_ = 0;
    std::uint64_t lastExact_ = 0;
    std::uint64_t lastHost_ = 0;
    Sink sink_;
    Sha256Stream hash_;
    std::string pending_;
    bool failed_ = false;
};

}  // namespace gx
