// Compact list files for tests: written by the program's own body writer into a temporary
// folder, then mapped as the refresh maps them. The signature bytes stay zero: checking it is the
// update's part, tested there.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lists/CompactListFormat.h"
#include "lists/CompactMalwareList.h"
#include "platform/program/MappedFile.h"
#include "support/TempFolder.h"

namespace gx::testing {

// The whole file of these tables and adult patterns (tables sorted, no duplicates).
inline std::string CompactFileOf(const ListFingerprints& tables,
                                 const std::vector<std::string>& adult = {},
                                 std::uint64_t serial = 7) {
    CompactHeader header;
    header.serial = serial;
    const std::string body = CompactBodyOf(tables, adult, header).value();
    return EncodeCompactHeader(header) + std::string(kCompactSignatureSize, '\0') + body;
}

// The file written into `folder` and opened as the lists in use would open it.
inline std::shared_ptr<const CompactMalwareList> MapCompact(const TempFolder& folder,
                                                            const std::string& file) {
    const std::string path = folder.File("lists-" + std::to_string(std::hash<std::string>{}(file)));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    auto mapped = MappedFile::Open(path);
    CompactFault fault;
    const auto header = ParseCompactHeader(mapped->Bytes(), mapped->Bytes().size(), fault);
    if (!header || CheckCompactBody(*header, mapped->Bytes()) != CompactFault::None) {
        return nullptr;
    }
    return std::make_shared<CompactMalwareList>(std::move(mapped), *header);
}

}  // namespace gx::testing
