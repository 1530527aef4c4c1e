#include "update/CompactBundle.h"

#include "update/SignedPayload.h"

namespace gx {

CheckedCompactList CheckCompactList(std::string_view file, std::string_view publicKeyPem,
                                    const WindowDone& doneWith) {
    CheckedCompactList checked;
    const std::optional<CompactHeader> header =
        ParseCompactHeader(file, file.size(), checked.fault);
    if (!header) {
        return checked;
    }
    if (!VerifyMakerSignature(file.substr(0, kCompactHeaderSize),
                              file.substr(kCompactHeaderSize, kCompactSignatureSize),
                              publicKeyPem)) {
        checked.fault = CompactFault::BadSignature;
        return checked;
    }
    checked.fault = CheckCompactBody(*header, file, doneWith);
    if (checked.fault == CompactFault::None) {
        checked.header = *header;
    }
    return checked;
}

std::optional<std::uint64_t> PeekCompactSerial(std::string_view bytes) {
    if (bytes.size() < kCompactHeaderSize ||
        bytes.substr(0, 8) != std::string_view(kCompactListMagic, 8)) {
        return std::nullopt;
    }
    return ReadLittle(bytes, 16, 8);
}

std::optional<std::string> SignCompactHeader(const CompactHeader& header,
                                             const std::string& privateKeyPem) {
    std::string signedHeader = EncodeCompactHeader(header);
    const std::optional<std::string> signature = SignAsMaker(signedHeader, privateKeyPem);
    if (!signature) {
        return std::nullopt;
    }
    return signedHeader + *signature;
}

std::optional<std::string> WriteCompactList(const CompactContent& content,
                                            const std::string& privateKeyPem) {
    const ListFingerprints& tables = content.fingerprints;
    if (tables.exact.size() > kMaxCompactEntries || tables.hosts.size() > kMaxCompactEntries ||
        content.adult.size() > kMaxCompactAdultEntries) {
        return std::nullopt;
    }
    for (const std::string& pattern : content.adult) {
        if (pattern.empty() || pattern.size() > kMaxCompactAdultEntryBytes) {
            return std::nullopt;
        }
    }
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
    const std::string adult = EncodeAdultSection(content.adult);
    const std::optional<Sha256Digest> digest = writer.Finish(adult);
    if (!digest) {
        return std::nullopt;  // not sorted, or duplicates
    }
    CompactHeader header;
    header.serial = content.serial;
    header.published = content.published;
    header.exactCount = tables.exact.size();
    header.hostCount = tables.hosts.size();
    header.exactBits = FingerprintTable::IndexBitsFor(header.exactCount);
    header.hostBits = FingerprintTable::IndexBitsFor(header.hostCount);
    header.adultBytes = adult.size();
    header.bodySha256 = *digest;
    header.domainLabels = tables.domainLabels;
    header.hostFlags = tables.hostFlags;
    std::optional<std::string> file = SignCompactHeader(header, privateKeyPem);
    if (!file) {
        return std::nullopt;
    }
    file->append(body);
    return file;
}

}  // namespace gx
