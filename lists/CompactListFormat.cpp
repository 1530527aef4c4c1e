/*
 * Reads, checks and writes the compact list file described in CompactListFormat.h. LayoutOf
 * derives every section's offset from the header alone. ParseCompactHeader and TablesOf use it to
 * size the file and build views in place, and CheckCompactBody uses it to walk the body once,
 * window by window, hashing it and checking table order and indexes. On the writing side,
 * FingerprintsOfEntries turns list entries into sorted, unique fingerprints, and CompactBodyWriter
 * streams them in order with the indexes and adult section while hashing. CompactBodyOf gathers
 * that output into one string and fills in the header.
 */
#include "lists/CompactListFormat.h"

#include <algorithm>
#include <cstring>

#include "lists/CanonicalAddress.h"
#include "lists/ListFingerprint.h"
#include "lists/WholeHosts.h"
#include "platform/codepage/CaseFold.h"

namespace gx {
namespace {

// The writer hands its buffered bytes to the sink once they reach 1 MiB.
constexpr std::size_t kPieceBytes = 1 << 20;

// Copying through memcpy avoids an unaligned read, and the bytes are taken in host order
// (little-endian, asserted in FingerprintTable.cpp). The caller must make sure `at + 8` is within
// the bytes.
std::uint64_t Read64(std::string_view bytes, std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}
std::uint32_t Read32(std::string_view bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
// Writes `width` bytes, least significant first: the value 1 with width 4 gives 01 00 00 00, the
// order Read32 expects.
void Append(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// No bounds check here: the offsets and counts must already have been matched against the file's
// size.
template <typename Number>
std::span<const Number> ViewAt(std::string_view file, std::uint64_t at, std::uint64_t count) {
    return {reinterpret_cast<const Number*>(file.data() + at), static_cast<std::size_t>(count)};
}

struct Layout {
    std::uint64_t exact, hosts, exactIndex, hostIndex, adult, end;
};
// Offsets follow one another with no padding. For 1000 exact and 10 host entries: exact starts at
// 192, hosts at 192 + 8000 = 8192, and the exact index at 8192 + 80 = 8272. Eight-byte tables keep
// every later u32 index 4-byte aligned.
Layout LayoutOf(const CompactHeader& header) {
    Layout layout{};
    layout.exact = kCompactBodyOffset;
    layout.hosts = layout.exact + 8 * header.exactCount;
    layout.exactIndex = layout.hosts + 8 * header.hostCount;
    layout.hostIndex = layout.exactIndex + 4 * FingerprintTable::IndexLength(header.exactBits);
    layout.adult = layout.hostIndex + 4 * FingerprintTable::IndexLength(header.hostBits);
    layout.end = layout.adult + header.adultBytes;
    return layout;
}

}  // namespace

std::uint64_t CompactHeader::BodySize() const {
    return LayoutOf(*this).end - kCompactBodyOffset;
}

// The final return covers a value outside the enumerators.
std::string DescribeCompactFault(CompactFault fault) {
    switch (fault) {
        case CompactFault::None:
            return "listes valides";
        case CompactFault::Truncated:
            return "fichier de listes tronqué";
        case CompactFault::BadMagic:
            return "ce n'est pas un fichier de listes";
        case CompactFault::BadFormat:
            return "format de listes inconnu";
        case CompactFault::TooLarge:
            return "listes trop grandes";
        case CompactFault::BadSignature:
            return "signature des listes invalide";
        case CompactFault::BadHash:
            return "contenu des listes altéré (empreinte SHA-256 différente)";
        case CompactFault::BadTables:
            return "tables des listes dans le désordre ou index faux";
        case CompactFault::BadAdult:
            return "motifs adultes illisibles";
    }
    return "listes refusées";
}

// The header's own checks run first. Only a header that passes them is checked for alignment and
// for a size that exactly matches its layout. A file longer than announced also reports Truncated.
std::optional<CompactHeader> ParseCompactHeader(std::string_view bytes, std::uint64_t fileSize,
                                                CompactFault& fault) {
    std::optional<CompactHeader> header = ParseCompactHeaderAlone(bytes, fault);
    // The tables are read in place as numbers: the file must start on an 8-byte boundary, as a
    // mapping or a heap buffer does.
    if (header && reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) {
        fault = CompactFault::BadFormat;
        return std::nullopt;
    }
    if (header && LayoutOf(*header).end != fileSize) {
        fault = CompactFault::Truncated;
        return std::nullopt;
    }
    return header;
}

// The fault is written on every path, None only on success. Fields sit at fixed offsets: version
// at 8, reserved zero at 12, counts from 32, digest at 64 to 96, reserved bytes from 104 to 128.
std::optional<CompactHeader> ParseCompactHeaderAlone(std::string_view bytes, CompactFault& fault) {
    if (bytes.size() < kCompactBodyOffset) {
        fault = CompactFault::Truncated;
        return std::nullopt;
    }
    if (bytes.substr(0, 8) != std::string_view(kCompactListMagic, 8)) {
        fault = CompactFault::BadMagic;
        return std::nullopt;
    }
    CompactHeader header;
    header.serial = Read64(bytes, 16);
    header.published = Read64(bytes, 24);
    header.exactCount = Read64(bytes, 32);
    header.hostCount = Read64(bytes, 40);
    const std::uint32_t exactBits = Read32(bytes, 48);
    const std::uint32_t hostBits = Read32(bytes, 52);
    header.adultBytes = Read64(bytes, 56);
    std::memcpy(header.bodySha256.data(), bytes.data() + 64, 32);
    header.domainLabels = Read32(bytes, 96);
    header.hostFlags = Read32(bytes, 100);
    // Unknown bits in hostFlags count as reserved, so a file using a flag this code does not know
    // is refused as BadFormat.
    const bool reservedZero =
        Read32(bytes, 12) == 0 && (header.hostFlags & ~kHostEntriesWithPorts) == 0 &&
        std::all_of(bytes.begin() + 104, bytes.begin() + 128, [](char c) { return c == 0; });
    if (Read32(bytes, 8) != kCompactListFormat || !reservedZero) {
        fault = CompactFault::BadFormat;
        return std::nullopt;
    }
    // Bounding the counts here keeps LayoutOf's sums far from overflow. The adult bound is 4 + 512
    // × 129 = 66052 bytes, the largest section ParseAdultSection could accept.
    if (header.exactCount > kMaxCompactEntries || header.hostCount > kMaxCompactEntries ||
        header.adultBytes > 4 + kMaxCompactAdultEntries * (1 + kMaxCompactAdultEntryBytes)) {
        fault = CompactFault::TooLarge;
        return std::nullopt;
    }
    // The bits must be exactly those the counts imply, so the index lengths, and therefore the
    // layout, follow from the counts alone.
    if (exactBits != FingerprintTable::IndexBitsFor(header.exactCount) ||
        hostBits != FingerprintTable::IndexBitsFor(header.hostCount)) {
        fault = CompactFault::BadFormat;
        return std::nullopt;
    }
    header.exactBits = exactBits;
    header.hostBits = hostBits;
    fault = CompactFault::None;
    return header;
}

// Mirrors the parser's field order and writes the reserved bytes as zeros: 16 + 4 × 8 + 2 × 4 + 8
// + 32 + 2 × 4 + 24 = 128 bytes.
std::string EncodeCompactHeader(const CompactHeader& header) {
    std::string out(kCompactListMagic, 8);
    Append(out, kCompactListFormat, 4);
    Append(out, 0, 4);
    Append(out, header.serial, 8);
    Append(out, header.published, 8);
    Append(out, header.exactCount, 8);
    Append(out, header.hostCount, 8);
    Append(out, header.exactBits, 4);
    Append(out, header.hostBits, 4);
    Append(out, header.adultBytes, 8);
    out.append(reinterpret_cast<const char*>(header.bodySha256.data()), 32);
    Append(out, header.domainLabels, 4);
    Append(out, header.hostFlags, 4);
    out.append(24, '\0');
    return out;
}

// Checks nothing itself. The header must have been accepted by ParseCompactHeader for this same
// file.
CompactTables TablesOf(const CompactHeader& header, std::string_view file) {
    const Layout at = LayoutOf(header);
    CompactTables tables;
    tables.exact = FingerprintTable(
        ViewAt<std::uint64_t>(file, at.exact, header.exactCount),
        ViewAt<std::uint32_t>(file, at.exactIndex, FingerprintTable::IndexLength(header.exactBits)),
        header.exactBits);
    tables.hosts = FingerprintTable(
        ViewAt<std::uint64_t>(file, at.hosts, header.hostCount),
        ViewAt<std::uint32_t>(file, at.hostIndex, FingerprintTable::IndexLength(header.hostBits)),
        header.hostBits);
    tables.adult = file.substr(at.adult, header.adultBytes);
    return tables;
}

CompactFault CheckCompactBody(const CompactHeader& header, std::string_view file,
                              const WindowDone& doneWith) {
    // The windows start at 192 and advance by multiples of 8, so no 8-byte fingerprint is split
    // across two windows and each window's slice of a table is whole entries.
    constexpr std::size_t kWindowBytes = 4 << 20;  // a multiple of 8
    const Layout at = LayoutOf(header);
    TableOrderCheck exact(
        ViewAt<std::uint32_t>(file, at.exactIndex, FingerprintTable::IndexLength(header.exactBits)),
        header.exactBits, header.exactCount);
    TableOrderCheck hosts(
        ViewAt<std::uint32_t>(file, at.hostIndex, FingerprintTable::IndexLength(header.hostBits)),
        header.hostBits, header.hostCount);
    Sha256Stream hash;
    bool ordered = true;
    for (std::uint64_t from = kCompactBodyOffset; from < at.end; from += kWindowBytes) {
        const std::uint64_t to = std::min<std::uint64_t>(from + kWindowBytes, at.end);
        hash.Add(file.substr(from, to - from));
        // The part of each table in this window.
        const auto feed = [&](TableOrderCheck& check, std::uint64_t first, std::uint64_t last) {
            const std::uint64_t begin = std::max(first, from);
            const std::uint64_t end = std::min(last, to);
            if (begin < end) {
                // Feed is called before `ordered` is tested, so both checks keep consuming their
                // tables after an earlier failure while the hash is still completed.
                ordered =
                    check.Feed(ViewAt<std::uint64_t>(file, begin, (end - begin) / 8)) && ordered;
            }
        };
        feed(exact, at.exact, at.hosts);
        feed(hosts, at.hosts, at.exactIndex);
        // Called after the window has been hashed and fed, and never touched again in this pass.
        if (doneWith) {
            doneWith(from, to - from);
        }
    }
    // The hash is compared first, so a body altered anywhere reports BadHash rather than a table
    // fault.
    if (hash.Finish() != header.bodySha256) {
        return CompactFault::BadHash;
    }
    if (!ordered || !exact.Finish() || !hosts.Finish()) {
        return CompactFault::BadTables;
    }
    if (!ParseAdultSection(file.substr(at.adult, header.adultBytes))) {
        return CompactFault::BadAdult;
    }
    return CompactFault::None;
}

// Layout is a u32 count, then length-prefixed entries: 02 00 00 00, 03 'a' 'b' 'c', 01 'x' gives
// {"abc", "x"}. It rejects empty or oversized entries, a length running past the end, and any
// bytes left after the last entry.
std::optional<std::vector<std::string>> ParseAdultSection(std::string_view section) {
    if (section.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t count = Read32(section, 0);
    if (count > kMaxCompactAdultEntries) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at >= section.size()) {
            return std::nullopt;
        }
        const auto length = static_cast<unsigned char>(section[at++]);
        if (length == 0 || length > kMaxCompactAdultEntryBytes || section.size() - at < length) {
            return std::nullopt;
        }
        entries.emplace_back(section.substr(at, length));
        at += length;
    }
    if (at != section.size()) {
        return std::nullopt;
    }
    return entries;
}

// Each length is written in one byte. ParseAdultSection accepts only entries of 1 to
// kMaxCompactAdultEntryBytes bytes, and at most kMaxCompactAdultEntries of them.
std::string EncodeAdultSection(const std::vector<std::string>& entries) {
    std::string out;
    Append(out, entries.size(), 4);
    for (const std::string& entry : entries) {
        out += static_cast<char>(entry.size());
        out += entry;
    }
    return out;
}

// "b.example" has 2 labels, so it gives bit 2 (value 4). Names of 31 or more labels all share bit
// 31.
std::uint32_t DomainLabelBit(std::string_view name) {
    const auto labels = 1 + std::count(name.begin(), name.end(), '.');
    return std::uint32_t{1} << std::min<std::ptrdiff_t>(labels, 31);
}

ListFingerprints FingerprintsOfEntries(const std::vector<std::string>& entries) {
    ListFingerprints fingerprints;
    std::string canonical;
    for (const std::string& entry : entries) {
        if (entry.ends_with("/*")) {
            if (const auto host = ParseWholeHostEntry(entry)) {
                std::string_view name;
                std::string_view port;
                SplitHostPort(host->host, name, port);
                if (!port.empty()) {
                    fingerprints.hostFlags |= kHostEntriesWithPorts;
                }
                if (host->subdomains) {
                    fingerprints.domainLabels |= DomainLabelBit(name);
                }
                // A subdomain entry is keyed as "*.host" so it never collides with the fingerprint
                // of the plain host.
                fingerprints.hosts.push_back(
                    ListFingerprint(host->subdomains ? "*." + host->host : host->host));
                continue;  // the literal text is never a request's address
            }
        }
        // The folded text is always stored. The canonical form is added only when it differs by
        // more than case, giving an entry at most two exact fingerprints.
        fingerprints.exact.push_back(FingerprintFolded(entry));
        WriteCanonicalAddress(entry, canonical);
        if (!SameTextNoCase(canonical, entry)) {
            fingerprints.exact.push_back(FingerprintFolded(canonical));
        }
    }
    // CompactBodyWriter demands strictly increasing fingerprints, so sorting and dropping
    // duplicates here is what lets CompactBodyOf succeed.
    for (auto* table : {&fingerprints.exact, &fingerprints.hosts}) {
        std::sort(table->begin(), table->end());
        table->erase(std::unique(table->begin(), table->end()), table->end());
    }
    return fingerprints;
}

// The sink appends to an in-memory string and never refuses, so a nullopt comes only from the
// writer's order and count checks. The header is changed only after Finish succeeds.
std::optional<std::string> CompactBodyOf(const ListFingerprints& tables,
                                         const std::vector<std::string>& adult,
                                         CompactHeader& header) {
    std::string body;
    CompactBodyWriter writer(tables.exact.size(), tables.hosts.size(),
                             [&body](std::string_view piece) {
                                 body.append(piece);
                                 return true;
                             });
    for (const std::uint64_t fingerprint : tables.exact) {
        writer.AddExact(fingerprint);
    }
    for (const std::uint64_t fingerprint : tables.hosts) {
        writer.AddHost(fingerprint);
    }
    const std::string adultSection = EncodeAdultSection(adult);
    const std::optional<Sha256Digest> digest = writer.Finish(adultSection);
    if (!digest) {
        return std::nullopt;
    }
    header.exactCount = tables.exact.size();
    header.hostCount = tables.hosts.size();
    header.exactBits = FingerprintTable::IndexBitsFor(header.exactCount);
    header.hostBits = FingerprintTable::IndexBitsFor(header.hostCount);
    header.adultBytes = adultSection.size();
    header.bodySha256 = *digest;
    header.domainLabels = tables.domainLabels;
    header.hostFlags = tables.hostFlags;
    return body;
}

// The extra 64 bytes cover the last small write that pushes the buffer past kPieceBytes.
CompactBodyWriter::CompactBodyWriter(std::uint64_t exactCount, std::uint64_t hostCount, Sink sink)
    : exactCount_(exactCount),
      hostCount_(hostCount),
      exactIndex_(FingerprintTable::IndexBitsFor(exactCount)),
      hostIndex_(FingerprintTable::IndexBitsFor(hostCount)),
      sink_(std::move(sink)) {
    pending_.reserve(kPieceBytes + 64);
}

// Shared by both tables. It fails once the announced count is reached or when a fingerprint does
// not exceed the previous one. failed_ stays set, so every later call, and Finish, fails too.
bool CompactBodyWriter::Add(std::uint64_t fingerprint, FingerprintIndexBuilder& index,
                            std::uint64_t& last, std::uint64_t& written, std::uint64_t count) {
    if (failed_ || written == count || (written > 0 && fingerprint <= last)) {
        failed_ = true;
        return false;
    }
    last = fingerprint;
    ++written;
    index.Add(fingerprint);
    char bytes[8];
    std::memcpy(bytes, &fingerprint, 8);
    return Emit(std::string_view(bytes, 8));
}

// Exact fingerprints must all come before the first host fingerprint.
bool CompactBodyWriter::AddExact(std::uint64_t fingerprint) {
    if (hostWritten_ > 0) {
        failed_ = true;
        return false;
    }
    return Add(fingerprint, exactIndex_, lastExact_, exactWritten_, exactCount_);
}

// Every announced exact fingerprint must have been written before any host one.
bool CompactBodyWriter::AddHost(std::uint64_t fingerprint) {
    if (exactWritten_ != exactCount_) {
        failed_ = true;
        return false;
    }
    return Add(fingerprint, hostIndex_, lastHost_, hostWritten_, hostCount_);
}

// Bytes are buffered and flushed only once the buffer reaches kPieceBytes. Smaller writes return
// true without reaching the sink.
bool CompactBodyWriter::Emit(std::string_view bytes) {
    pending_.append(bytes);
    return pending_.size() < kPieceBytes || Flush();
}

// Hashes exactly what the sink receives, in the same order, so the digest is that of the body as
// sent.
bool CompactBodyWriter::Flush() {
    if (failed_) {
        return false;
    }
    hash_.Add(pending_);
    failed_ = !sink_(pending_);
    pending_.clear();
    return !failed_;
}

// Requires both tables complete. It then writes the exact index, the host index and the adult
// section in the file's order, and a last Flush empties the buffer before the digest is taken.
std::optional<Sha256Digest> CompactBodyWriter::Finish(std::string_view adultSection) {
    if (failed_ || exactWritten_ != exactCount_ || hostWritten_ != hostCount_) {
        return std::nullopt;
    }
    for (auto* index : {&exactIndex_, &hostIndex_}) {
        for (const std::uint32_t position : index->Finish()) {
            char bytes[4];
            std::memcpy(bytes, &position, 4);
            if (!Emit(std::string_view(bytes, 4))) {
                return std::nullopt;
            }
        }
    }
    if (!Emit(adultSection) || !Flush()) {
        return std::nullopt;
    }
    return hash_.Finish();
}

}  // namespace gx
