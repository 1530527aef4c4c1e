/*
 * Builds and applies signed differences between two compact lists. A difference is a 128-byte
 * header naming both serials, the base body's SHA-256 and the payload's length and SHA-256, then
 * the maker's 64-byte signature over that header, then the new lists' own signed header, then the
 * payload. The payload holds four Rice sections (exact removed positions, exact added values, host
 * removed positions, host added values) and the new adult bytes whole behind an 8-byte length.
 * WriteListDifference builds it from two whole files; ApplyListDifference checks it against the
 * lists in service and streams the rebuilt file, signed header first, into a sink.
 */
#include "update/ListDifference.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/CompactBundle.h"
#include "update/RiceCoding.h"
#include "update/SignedPayload.h"

namespace gx {
namespace {

struct DifferenceHeader {
    DifferenceSerials serials;
    Sha256Digest baseSha256{};
    std::uint64_t payloadLength = 0;
    Sha256Digest payloadSha256{};
};

Sha256Digest DigestAt(std::string_view bytes, std::size_t at) {
    Sha256Digest digest;
    std::memcpy(digest.data(), bytes.data() + at, 32);
    return digest;
}

void AppendDigest(std::string& out, const Sha256Digest& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

Sha256Digest DigestOf(std::string_view bytes) {
    Sha256Stream hash;
    hash.Add(bytes);
    return hash.Finish();
}

std::string EncodeDifferenceHeader(const DifferenceHeader& header) {
    // Layout: magic at 0, format at 8, reserved zero at 12, serials at 16 and 24, base digest at
    // 32, payload length at 64, its digest at 72, zero from 104 to 128.
    std::string out(kListDifferenceMagic, 8);
    AppendLittle(out, kListDifferenceFormat, 4);
    AppendLittle(out, 0, 4);
    AppendLittle(out, header.serials.from, 8);
    AppendLittle(out, header.serials.to, 8);
    AppendDigest(out, header.baseSha256);
    AppendLittle(out, header.payloadLength, 8);
    AppendDigest(out, header.payloadSha256);
    out.append(24, '\0');
    return out;
}

DifferenceFault ParseDifferenceHeader(std::string_view bytes, DifferenceHeader& header) {
    if (bytes.size() < kListDifferencePayloadOffset) {
        return DifferenceFault::Truncated;
    }
    if (bytes.substr(0, 8) != std::string_view(kListDifferenceMagic, 8)) {
        return DifferenceFault::BadMagic;
    }
    // Both reserved areas must be zero, so a header with anything there is refused as BadFormat
    // rather than read.
    const bool reservedZero =
        ReadLittle(bytes, 12, 4) == 0 &&
        std::all_of(bytes.begin() + 104, bytes.begin() + 128, [](char c) { return c == 0; });
    if (ReadLittle(bytes, 8, 4) != kListDifferenceFormat || !reservedZero) {
        return DifferenceFault::BadFormat;
    }
    header.serials = {ReadLittle(bytes, 16, 8), ReadLittle(bytes, 24, 8)};
    header.baseSha256 = DigestAt(bytes, 32);
    header.payloadLength = ReadLittle(bytes, 64, 8);
    header.payloadSha256 = DigestAt(bytes, 72);
    // The length must match the rest of the file exactly: with the payload at offset P, a file of
    // P + 1000 bytes needs 1000; extra bytes, like missing ones, come out as Truncated.
    if (header.payloadLength != bytes.size() - kListDifferencePayloadOffset) {
        return DifferenceFault::Truncated;
    }
    return DifferenceFault::None;
}

// The positions in `from` of the fingerprints that `to` lacks, and those of `to` that `from`
// lacks; both tables sorted.
void Changes(std::span<const std::uint64_t> from, std::span<const std::uint64_t> to,
             std::vector<std::uint64_t>& removedPositions, std::vector<std::uint64_t>& added) {
    std::size_t i = 0;
    std::size_t j = 0;
    // One walk over both sorted tables; equal values advance both and are not recorded. Example:
    // from {3, 5, 9} and to {3, 7, 9, 11} give removed position {1} (the 5) and added {7, 11}.
    // Positions come out ascending.
    while (i < from.size() || j < to.size()) {
        if (j == to.size() || (i < from.size() && from[i] < to[j])) {
            removedPositions.push_back(i++);
        } else if (i == from.size() || to[j] < from[i]) {
            added.push_back(to[j++]);
        } else {
            ++i;
            ++j;
        }
    }
}

// Merges one table: the base's entries but the removed positions, with the added ones, in order.
template <typename AddToResult>
bool MergeTable(const FingerprintTable& base, const std::vector<std::uint64_t>& removed,
                const std::vector<std::uint64_t>& added, AddToResult add) {
    const std::span<const std::uint64_t> old = base.Entries();
    // Removed positions are taken as ascending, so checking the last against the base's size
    // covers them all; a base shorter than the difference assumes is refused.
    if (!removed.empty() && removed.back() >= old.size()) {
        return false;
    }
    std::size_t next = 0;   // in removed
    std::size_t fresh = 0;  // in added
    // Example: base {3, 5, 9}, removed {1}, added {7, 11}: 3 kept, 5 skipped, 7 goes out before 9,
    // then 9, and 11 is left for the tail, giving {3, 7, 9, 11}.
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (next < removed.size() && removed[next] == i) {
            ++next;
            continue;
        }
        for (; fresh < added.size() && added[fresh] < old[i]; ++fresh) {
            if (!add(added[fresh])) {
                return false;
            }
        }
        if (fresh < added.size() && added[fresh] == old[i]) {
            return false;  // "added" though it is kept: not made for this base
        }
        if (!add(old[i])) {
            return false;
        }
    }
    // Added values above the base's last entry, or all of them when the base is empty.
    for (; fresh < added.size(); ++fresh) {
        if (!add(added[fresh])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string DescribeDifferenceFault(DifferenceFault fault) {
    switch (fault) {
        case DifferenceFault::None:
            return "différence valide";
        case DifferenceFault::Truncated:
            return "différence tronquée";
        case DifferenceFault::BadMagic:
            return "ce n'est pas une différence de listes";
        case DifferenceFault::BadFormat:
            return "format de différence inconnu";
        case DifferenceFault::BadSignature:
            return "signature de la différence invalide";
        case DifferenceFault::WrongBase:
            return "différence faite pour d'autres listes que celles en service";
        case DifferenceFault::BadPayload:
            return "changements illisibles ou sans rapport avec les listes en service";
        case DifferenceFault::BadResult:
            return "listes obtenues différentes de celles annoncées";
        case DifferenceFault::WriteFailed:
            return "écriture des nouvelles listes impossible";
    }
    return "différence refusée";
}

std::optional<DifferenceSerials> PeekDifferenceSerials(std::string_view bytes) {
    // Only size and magic are checked; the serials are read unsigned, fit for choosing a
    // difference but not for trusting it.
    if (bytes.size() < kListDifferenceHeaderSize ||
        bytes.substr(0, 8) != std::string_view(kListDifferenceMagic, 8)) {
        return std::nullopt;
    }
    return DifferenceSerials{ReadLittle(bytes, 16, 8), ReadLittle(bytes, 24, 8)};
}

DifferenceFault ApplyListDifference(std::string_view difference, std::string_view publicKeyPem,
                                    std::string_view base, const CompactHeader& baseHeader,
                                    const std::function<bool(std::string_view)>& sink) {
    DifferenceHeader header;
    if (const DifferenceFault fault = ParseDifferenceHeader(difference, header);
        fault != DifferenceFault::None) {
        return fault;
    }
    // The new lists' signed header follows the difference's own header and signature; both
    // signatures are verified before any field is acted on.
    const std::string_view result = difference.substr(128 + 64, kCompactBodyOffset);
    if (!VerifyMakerSignature(difference.substr(0, 128), difference.substr(128, 64),
                              publicKeyPem) ||
        !VerifyMakerSignature(result.substr(0, kCompactHeaderSize),
                              result.substr(kCompactHeaderSize), publicKeyPem)) {
        return DifferenceFault::BadSignature;
    }
    CompactFault headerFault;
    const std::optional<CompactHeader> target = ParseCompactHeaderAlone(result, headerFault);
    // The target must carry the serial the signed difference names, so another list's signed
    // header cannot be paired with this payload.
    if (!target || target->serial != header.serials.to) {
        return DifferenceFault::BadPayload;
    }
    // The base must be the lists in service, by serial and body digest; otherwise the removed
    // positions would point at other entries.
    if (header.serials.from != baseHeader.serial || header.baseSha256 != baseHeader.bodySha256) {
        return DifferenceFault::WrongBase;
    }
    const std::string_view payload = difference.substr(kListDifferencePayloadOffset);
    if (DigestOf(payload) != header.payloadSha256) {
        return DifferenceFault::BadPayload;
    }
    std::size_t at = 0;
    // Sections in the order WriteListDifference appends them: exact removed, exact added, host
    // removed, host added.
    std::optional<std::vector<std::uint64_t>> sections[4];
    for (auto& section : sections) {
        section = ReadRiceSection(payload, at);
        if (!section) {
            return DifferenceFault::BadPayload;
        }
    }
    // An 8-byte length that must equal the remaining bytes and the target's declared adult size;
    // the first test keeps the subtraction from wrapping.
    if (payload.size() - at < 8 || ReadLittle(payload, at, 8) != payload.size() - at - 8 ||
        payload.size() - at - 8 != target->adultBytes) {
        return DifferenceFault::BadPayload;
    }
    const std::string_view adult = payload.substr(at + 8);
    // The signed header goes out first, so the sink receives a whole compact file; pieces reach it
    // before the final digest check, so a caller must drop them unless the result is None.
    if (!sink(result)) {
        return DifferenceFault::WriteFailed;
    }
    bool sinkFailed = false;
    CompactBodyWriter writer(target->exactCount, target->hostCount,
                             [&sink, &sinkFailed](std::string_view piece) {
                                 sinkFailed = !sink(piece);
                                 return !sinkFailed;
                             });
    const CompactTables old = TablesOf(baseHeader, base);
    // The exact table is merged fully before hosts, the order the sections were read in; && skips
    // the host merge once the first fails.
    const bool merged =
        MergeTable(old.exact, *sections[0], *sections[1],
                   [&writer](std::uint64_t fingerprint) { return writer.AddExact(fingerprint); }) &&
        MergeTable(old.hosts, *sections[2], *sections[3],
                   [&writer](std::uint64_t fingerprint) { return writer.AddHost(fingerprint); });
    const std::optional<Sha256Digest> digest = merged ? writer.Finish(adult) : std::nullopt;
    // Checked first: a failing sink makes add return false and leaves no digest, which would
    // otherwise read as BadPayload.
    if (sinkFailed) {
        return DifferenceFault::WriteFailed;
    }
    if (!digest) {
        return DifferenceFault::BadPayload;  // a count or the order does not come out
    }
    // The rebuilt body must hash to the digest in the signed target header, which ties the
    // streamed file to the one the maker signed.
    return *digest == target->bodySha256 ? DifferenceFault::None : DifferenceFault::BadResult;
}

std::optional<std::string> WriteListDifference(std::string_view from, std::string_view to,
                                               const std::string& privateKeyPem) {
    CompactFault fault;
    const auto fromHeader = ParseCompactHeader(from, from.size(), fault);
    const auto toHeader = ParseCompactHeader(to, to.size(), fault);
    if (!fromHeader || !toHeader) {
        return std::nullopt;
    }
    const CompactTables old = TablesOf(*fromHeader, from);
    const CompactTables fresh = TablesOf(*toHeader, to);
    std::string payload;
    // Exact then hosts, each giving removed positions then added values, the section order
    // ApplyListDifference reads.
    for (const auto& [before, after] :
         {std::pair{old.exact, fresh.exact}, std::pair{old.hosts, fresh.hosts}}) {
        std::vector<std::uint64_t> removed;
        std::vector<std::uint64_t> added;
        Changes(before.Entries(), after.Entries(), removed, added);
        AppendRiceSection(removed, payload);
        AppendRiceSection(added, payload);
    }
    // Adult patterns are not diffed: the new lists' adult bytes go whole.
    AppendLittle(payload, fresh.adult.size(), 8);
    payload.append(fresh.adult);
    return SignListDifference(*fromHeader, to.substr(0, kCompactBodyOffset), payload,
                              privateKeyPem);
}

std::optional<std::string> SignListDifference(const CompactHeader& base,
                                              std::string_view resultSignedHeader,
                                              const std::string& payload,
                                              const std::string& privateKeyPem) {
    // The signed header must be exactly header plus signature; its serial at offset 16 becomes the
    // target serial.
    if (resultSignedHeader.size() != kCompactBodyOffset) {
        return std::nullopt;
    }
    DifferenceHeader header;
    header.serials = {base.serial, ReadLittle(resultSignedHeader, 16, 8)};
    header.baseSha256 = base.bodySha256;
    header.payloadLength = payload.size();
    header.payloadSha256 = DigestOf(payload);
    const std::string encoded = EncodeDifferenceHeader(header);
    const std::optional<std::string> signature = SignAsMaker(encoded, privateKeyPem);
    if (!signature) {
        return std::nullopt;
    }
    return encoded + *signature + std::string(resultSignedHeader) + payload;
}

}  // namespace gx
