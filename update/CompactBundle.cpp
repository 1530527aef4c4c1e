/*
 * Checks and writes signed compact lists, where a file is its encoded header, the maker's
 * signature over that header, then the body. CheckCompactList verifies the header's signature
 * before handing the body to CheckCompactBody. WriteCompactList builds the body first, then signs
 * the header and appends the body.
 */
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
    // The signature covers only the header, so it is checked before any of the body is read; a
    // wrong key or an altered header stops here as BadSignature.
    if (!VerifyMakerSignature(file.substr(0, kCompactHeaderSize),
                              file.substr(kCompactHeaderSize, kCompactSignatureSize),
                              publicKeyPem)) {
        checked.fault = CompactFault::BadSignature;
        return checked;
    }
    checked.fault = CheckCompactBody(*header, file, doneWith);
    if (checked.fault == CompactFault::None) {
        // The header is handed out only when the body passed too, so a caller never sees a header
        // whose body failed.
        checked.header = *header;
    }
    return checked;
}

std::optional<std::uint64_t> PeekCompactSerial(std::string_view bytes) {
    if (bytes.size() < kCompactHeaderSize ||
        bytes.substr(0, 8) != std::string_view(kCompactListMagic, 8)) {
        return std::nullopt;
    }
    // The serial is the 8 little-endian bytes at offset 16. Nothing is verified, so gx-publish
    // uses it only to tell compact lists from older files.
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
    CompactHeader header;
    header.serial = content.serial;
    header.published = content.published;
    // The body is built before the header is signed, since the signature must cover the header
    // that carries the body's hash.
    const std::optional<std::string> body = CompactBodyOf(tables, content.adult, header);
    if (!body) {
        return std::nullopt;  // not sorted, or duplicates
    }
    std::optional<std::string> file = SignCompactHeader(header, privateKeyPem);
    if (!file) {
        return std::nullopt;
    }
    file->append(*body);
    return file;
}

}  // namespace gx
