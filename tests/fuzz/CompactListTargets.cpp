// The target of the downloaded lists in compact form: a file's body checks and its tables'
// lookups, differences applied to a fixed base (signed by the run's own key, as a forger holding
// the maker's key could sign anything), and tables written, changed and rebuilt by difference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "lists/CompactListFormat.h"
#include "update/BuildWriter.h"
#include "update/CompactBundle.h"
#include "update/ListDifference.h"
#include "update/RiceCoding.h"
#include "update/SignedPayload.h"

namespace gx::fuzz {
namespace {

const KeyPairPem& MakerKeys() {
    static const KeyPairPem keys = GenerateKeyPair().value_or(KeyPairPem{});
    return keys;
}

// The fingerprints that eight bytes at a time make, sorted, without duplicates.
std::vector<std::uint64_t> NumbersOf(std::string_view bytes) {
    std::vector<std::uint64_t> numbers;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t number;
        std::memcpy(&number, bytes.data() + at, 8);
        numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// A file as downloaded, its signature aside: what passes the body's checks must find each of its
// own entries.
void CheckFile(std::string_view file) {
    PeekCompactSerial(file);
    CompactFault fault;
    const std::optional<CompactHeader> header = ParseCompactHeader(file, file.size(), fault);
    if (!header || CheckCompactBody(*header, file) != CompactFault::None) {
        return;
    }
    const CompactTables tables = TablesOf(*header, file);
    for (const FingerprintTable* table : {&tables.exact, &tables.hosts}) {
        const auto entries = table->Entries();
        for (std::size_t i = 0; i < std::min<std::size_t>(entries.size(), 256); ++i) {
            if (!table->Contains(entries[i]) || table->FirstFound(entries.subspan(i, 1)) != 0) {
                __builtin_trap();  // an entry of a sound table not found
            }
        }
    }
    if (!ParseAdultSection(tables.adult)) {
        __builtin_trap();  // the body's check let a bad adult section through
    }
}

const std::string& Base() {
    static const std::string base = [] {
        CompactContent content;
        content.serial = 10;
        for (std::uint64_t i = 1; i <= 2000; ++i) {
            content.fingerprints.exact.push_back(i * 0x9E3779B97F4A7C15ULL);
        }
        for (std::uint64_t i = 1; i <= 50; ++i) {
            content.fingerprints.hosts.push_back(i * 0xC2B2AE3D27D4EB4FULL);
        }
        for (auto* table : {&content.fingerprints.exact, &content.fingerprints.hosts}) {
            std::sort(table->begin(), table->end());
        }
        return WriteCompactList(content, MakerKeys().privatePem).value_or("");
    }();
    return base;
}

// The bytes as a difference to the base: the first 128 the result's header, the rest the
// changes, both signed as the maker signs them. What applies must be a sound file.
void CheckDifference(std::string_view bytes) {
    if (bytes.size() < kCompactHeaderSize || Base().empty()) {
        return;
    }
    const std::string result(bytes.substr(0, kCompactHeaderSize));
    const std::string payload(bytes.substr(kCompactHeaderSize));
    const CheckedCompactList base = CheckCompactList(Base(), MakerKeys().publicPem);
    const auto resultSignature = SignAsMaker(result, MakerKeys().privatePem);
    const auto difference = resultSignature
                                ? SignListDifference(base.header, result + *resultSignature,
                                                     payload, MakerKeys().privatePem)
                                : std::nullopt;
    if (!difference) {
        return;
    }
    std::string rebuilt;
    const DifferenceFault fault =
        ApplyListDifference(*difference, MakerKeys().publicPem, Base(), base.header,
                            [&rebuilt](std::string_view piece) {
                                rebuilt.append(piece);
                                return rebuilt.size() <= (64u << 20);
                            });
    if (fault == DifferenceFault::None &&
        CheckCompactList(rebuilt, MakerKeys().publicPem).fault != CompactFault::None) {
        __builtin_trap();  // a difference applied into a file that does not pass
    }
}

// Two tables of the bytes (the second: the first with the numbers of the second half added and
// every third removed): written, then the second rebuilt from the first by difference.
void CheckRoundTrip(std::string_view bytes) {
    CompactContent first;
    first.serial = 1;
    first.fingerprints.exact = NumbersOf(bytes.substr(0, bytes.size() / 2));
    first.fingerprints.hosts = NumbersOf(bytes.substr(0, bytes.size() / 4));
    CompactContent second = first;
    second.serial = 2;
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < first.fingerprints.exact.size(); ++i) {
        if (i % 3 != 0) {
            kept.push_back(first.fingerprints.exact[i]);
        }
    }
    for (const std::uint64_t added : NumbersOf(bytes.substr(bytes.size() / 2))) {
        kept.push_back(added);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    second.fingerprints.exact = kept;
    const auto from = WriteCompactList(first, MakerKeys().privatePem);
    const auto to = WriteCompactList(second, MakerKeys().privatePem);
    if (!from || !to) {
        __builtin_trap();  // sound tables not written
    }
    const auto difference = WriteListDifference(*from, *to, MakerKeys().privatePem);
    const CheckedCompactList base = CheckCompactList(*from, MakerKeys().publicPem);
    std::string rebuilt;
    if (!difference || base.fault != CompactFault::None ||
        ApplyListDifference(*difference, MakerKeys().publicPem, *from, base.header,
                            [&rebuilt](std::string_view piece) {
                                rebuilt.append(piece);
                                return true;
                            }) != DifferenceFault::None ||
        rebuilt != *to) {
        __builtin_trap();  // a difference that does not rebuild the maker's file
    }
}

}  // namespace

int FuzzCompactLists(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Copied, so that a file starts on an 8-byte boundary as a mapping does.
    const std::string copy(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view bytes = copy;
    switch (data[0] % 3) {
        case 0:
            CheckFile(bytes);
            break;
        case 1:
            CheckDifference(bytes);
            break;
        default:
            CheckRoundTrip(bytes);
            break;
    }
    return 0;
}

}  // namespace gx::fuzz
