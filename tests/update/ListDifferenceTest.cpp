// The signed compact lists and the differences between them, in memory: what the maker writes
// reads back, chains of differences rebuild the maker's files byte for byte, and damaged or
// misplaced ones are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "update/BuildWriter.h"
#include "update/CompactBundle.h"
#include "update/ListDifference.h"
#include "update/RiceCoding.h"
#include "update/SignedPayload.h"

namespace gx {
namespace {

// Generates one key pair on first use and shares it with every test, so all files and differences
// are signed and checked with the same keys.
const KeyPairPem& MakerKeys() {
    static const KeyPairPem keys = *GenerateKeyPair();
    return keys;
}

// Small lists whose serial also shows in the publication time and in the second adult pattern, so
// each serial's file differs beyond its header.
CompactContent ListsOf(const std::vector<std::string>& malware, std::uint64_t serial) {
    CompactContent content;
    content.serial = serial;
    content.published = 1700000000 + serial;
    content.fingerprints = FingerprintsOfEntries(malware);
    content.adult = {"xxx", "motif-" + std::to_string(serial)};
    return content;
}

std::string Signed(const CompactContent& content) {
    return WriteCompactList(content, MakerKeys().privatePem).value();
}

// Random fingerprints, as a large feed gives them.
CompactContent RandomLists(std::size_t exact, std::size_t hosts, std::uint64_t serial,
                           std::uint64_t seed) {
    // A fixed seed makes each call repeat the same fingerprints, so files built from equal
    // arguments compare equal; the publication time and the adult patterns keep their defaults.
    std::mt19937_64 random(seed);
    CompactContent content;
    content.serial = serial;
    for (auto [table, count] : {std::pair{&content.fingerprints.exact, exact},
                                std::pair{&content.fingerprints.hosts, hosts}}) {
        for (std::size_t i = 0; i < count; ++i) {
            table->push_back(random());
        }
        // Tables are kept sorted without duplicates; a repeated random value would leave fewer
        // entries than asked for.
        std::sort(table->begin(), table->end());
        table->erase(std::unique(table->begin(), table->end()), table->end());
    }
    return content;
}

// `percent` of the entries of each table replaced by others.
CompactContent Changed(CompactContent content, double percent, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    ++content.serial;
    for (auto* table : {&content.fingerprints.exact, &content.fingerprints.hosts}) {
        // The number of replacements is truncated: 20000 entries at 1.0 give 200, 500 entries at
        // 2.0 give 10, and an index drawn twice means fewer actual changes.
        const auto changes = static_cast<std::size_t>(table->size() * percent / 100);
        for (std::size_t i = 0; i < changes; ++i) {
            (*table)[random() % table->size()] = random();
        }
        // Re-sorting restores the order that written lists keep, and a replacement equal to an
        // existing entry is dropped by unique.
        std::sort(table->begin(), table->end());
        table->erase(std::unique(table->begin(), table->end()), table->end());
    }
    return content;
}

// Applies the difference to the base file; the result's bytes, or the fault.
DifferenceFault Apply(const std::string& difference, const std::string& base, std::string& result,
                      std::string_view key = MakerKeys().publicPem) {
    // The base is always checked against the maker's key, even when key differs; only the
    // difference is checked with key.
    const CheckedCompactList checked = CheckCompactList(base, MakerKeys().publicPem);
    EXPECT_EQ(checked.fault, CompactFault::None);
    result.clear();
    return ApplyListDifference(difference, key, base, checked.header,
                               [&result](std::string_view piece) {
                                   result.append(piece);
                                   return true;
                               });
}

TEST(CompactBundle, WhatTheMakerWritesChecksAndReadsBack) {
    const std::string file = Signed(ListsOf({"bad.example/", "whole.example/*"}, 42));
    const CheckedCompactList checked = CheckCompactList(file, MakerKeys().publicPem);
    ASSERT_EQ(checked.fault, CompactFault::None);
    EXPECT_EQ(checked.header.serial, 42u);
    EXPECT_EQ(checked.header.exactCount, 1u);
    EXPECT_EQ(checked.header.hostCount, 1u);
    EXPECT_EQ(PeekCompactSerial(file), 42u);
    EXPECT_EQ(ParseAdultSection(TablesOf(checked.header, file).adult),
              (std::vector<std::string>{"xxx", "motif-42"}));
    // Checked a window at a time, every byte of the body told once.
    const std::string large = Signed(RandomLists(1'200'000, 1000, 43, 1));
    // The callback gets an offset and a length for each window; the lengths must add up to the
    // whole body, which is the file past kCompactBodyOffset.
    std::size_t told = 0;
    ASSERT_EQ(CheckCompactList(large, MakerKeys().publicPem,
                               [&told](std::size_t, std::size_t length) { told += length; })
                  .fault,
              CompactFault::None);
    EXPECT_EQ(told, large.size() - kCompactBodyOffset);
}

// A file whose header a forger holding the key re-signed after changing the body: only the
// checks of the body itself can refuse it.
std::string ResignedAround(std::string file) {
    // Re-hashes everything after the header and signs a new header in place of the first
    // kCompactBodyOffset bytes, so both the hash and the signature pass.
    CompactFault fault;
    CompactHeader header = ParseCompactHeader(file, file.size(), fault).value();
    Sha256Stream hash;
    hash.Add(std::string_view(file).substr(kCompactBodyOffset));
    header.bodySha256 = hash.Finish();
    file.replace(0, kCompactBodyOffset, SignCompactHeader(header, MakerKeys().privatePem).value());
    return file;
}

TEST(CompactBundle, ADamagedOrForeignFileIsRefusedWithItsReason) {
    CompactContent content = RandomLists(1000, 100, 5, 2);
    content.adult = {"xxx", "yyyy"};
    const std::string good = Signed(content);
    const std::size_t exactTable = kCompactBodyOffset;
    // The index follows both fingerprint tables of 8-byte entries: 1000 exact and 100 host entries
    // put it 8 × 1100 = 8800 bytes past the body's start.
    const std::size_t exactIndex = exactTable + 8 * (1000 + 100);
    using Spoil = std::string (*)(std::string, std::size_t, std::size_t);
    const struct {
        const char* name;
        Spoil spoil;
        CompactFault fault;
    } cases[] = {
        {"truncated", [](std::string f, std::size_t, std::size_t) { return f.substr(0, 150); },
         CompactFault::Truncated},
        {"the header changed",
         [](std::string f, std::size_t, std::size_t) {
             // A header byte flipped without re-signing, so the signature check fails.
             f[24] ^= 1;
             return f;
         },
         CompactFault::BadSignature},
        {"the body changed",
         [](std::string f, std::size_t at, std::size_t) {
             // A body byte flipped while the header still holds the old body hash.
             f[at + 3] ^= 1;
             return f;
         },
         CompactFault::BadHash},
        {"a table out of order, re-signed",
         [](std::string f, std::size_t at, std::size_t) {
             // Swapping the first two 8-byte fingerprints breaks the table's sort order.
             std::swap_ranges(f.begin() + at, f.begin() + at + 8, f.begin() + at + 8);
             return ResignedAround(f);
         },
         CompactFault::BadTables},
        {"an index pointing outside the table, re-signed",
         [](std::string f, std::size_t, std::size_t index) {
             // Sets byte 12 + 3 of the index, the last byte of its fourth 4-byte entry, to 0x7F.
             f[index + 4 * 3 + 3] = 0x7F;
             return ResignedAround(f);
         },
         CompactFault::BadTables},
        {"the adult section malformed, re-signed",
         [](std::string f, std::size_t, std::size_t) {
             // The first pattern's length (the section ends "\x03xxx\x04yyyy") beyond the section.
             f[f.size() - 9] = static_cast<char>(100);
             // Nine bytes from the end is the length byte before "xxx": 1 + 3 + 1 + 4 = 9.
             return ResignedAround(f);
         },
         CompactFault::BadAdult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            CheckCompactList(c.spoil(good, exactTable, exactIndex), MakerKeys().publicPem).fault,
            c.fault);
    }
    const KeyPairPem other = *GenerateKeyPair();
    // A sound file checked against another public key fails its signature check.
    EXPECT_EQ(CheckCompactList(good, other.publicPem).fault, CompactFault::BadSignature);
}

TEST(RiceCoding, SequencesReadBackAndMalformedSectionsAreRefused) {
    const std::vector<std::vector<std::uint64_t>> sequences = {
        {},
        {0},
        {~std::uint64_t{0}},
        {0, 1, 2, 3, 4},
        {5, 1000, 1'000'000, 1ull << 40, (1ull << 63) + 7, ~std::uint64_t{0}},
        RandomLists(50'000, 0, 1, 3).fingerprints.exact,
    };
    for (const auto& values : sequences) {
        SCOPED_TRACE(values.size());
        // The four-byte prefix checks that reading starts at at and leaves at exactly after the
        // section.
        std::string bytes = "head";
        AppendRiceSection(values, bytes);
        std::size_t at = 4;
        EXPECT_EQ(ReadRiceSection(bytes, at), values);
        EXPECT_EQ(at, bytes.size());
        // Every cut is refused, never read past.
        for (std::size_t cut = 4; cut < std::min<std::size_t>(bytes.size(), 64); ++cut) {
            std::size_t from = 4;
            EXPECT_FALSE(ReadRiceSection(std::string_view(bytes).substr(0, cut), from)) << cut;
        }
    }
    std::string section;
    AppendRiceSection(std::vector<std::uint64_t>{1, 2, 3}, section);
    std::string extra = section;
    extra[9] = static_cast<char>(extra[9] + 1);  // one byte of bits more than written
    extra += '\x80';
    std::size_t at = 0;
    EXPECT_FALSE(ReadRiceSection(extra, at));
    std::string huge = section;
    huge[0] = static_cast<char>(0xFF);  // a count that the bits cannot hold
    at = 0;
    EXPECT_FALSE(ReadRiceSection(huge, at));
    // A sum past 2^64: the largest number, then one more.
    std::string overflow;
    AppendRiceSection(std::vector<std::uint64_t>{~std::uint64_t{0}}, overflow);
    overflow[0] = 2;
    overflow += std::string(16, '\0');
    overflow[9] = static_cast<char>(overflow[9] + 16);
    at = 0;
    EXPECT_FALSE(ReadRiceSection(overflow, at));
}

TEST(ListDifference, AChainOfDifferencesRebuildsEachOfTheMakersFilesByteForByte) {
    std::vector<CompactContent> serials = {RandomLists(20'000, 2'000, 100, 4)};
    for (int i = 0; i < 3; ++i) {
        // Three more serials, each with about 1% of the entries of both tables replaced, using
        // seeds 10, 11 and 12.
        serials.push_back(Changed(serials.back(), 1.0, 10 + i));
    }
    serials.push_back(serials.back());  // nothing changed but the serial and the adult patterns
    serials.back().serial++;
    serials.back().adult = {"nouveau"};
    // held is the client's copy: each step's result replaces it, so later differences apply to
    // rebuilt files rather than to the maker's.
    std::string held = Signed(serials.front());
    for (std::size_t i = 1; i < serials.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string next = Signed(serials[i]);
        const std::string difference =
            WriteListDifference(held, next, MakerKeys().privatePem).value();
        // The difference names the serials it leads from and to.
        EXPECT_EQ(PeekDifferenceSerials(difference)->from, serials[i - 1].serial);
        EXPECT_EQ(PeekDifferenceSerials(difference)->to, serials[i].serial);
        std::string result;
        ASSERT_EQ(Apply(difference, held, result), DifferenceFault::None);
        // The rebuilt file must equal the maker's signed file byte for byte, signature included.
        ASSERT_EQ(result, next);
        held = result;
    }
    // Straight from the first to the last, as the maker also writes it.
    std::string result;
    // A difference spanning all five serials must apply to the first file in a single step.
    ASSERT_EQ(
        Apply(WriteListDifference(Signed(serials.front()), held, MakerKeys().privatePem).value(),
              Signed(serials.front()), result),
        DifferenceFault::None);
    EXPECT_EQ(result, held);
}

TEST(ListDifference, ADifferenceForAnotherBaseOrWithDamagedChangesIsRefused) {
    const CompactContent first = RandomLists(5'000, 500, 200, 5);
    const CompactContent second = Changed(first, 2.0, 6);
    const CompactContent third = Changed(second, 2.0, 7);
    const std::string firstFile = Signed(first);
    const std::string secondFile = Signed(second);
    const std::string difference =
        WriteListDifference(firstFile, secondFile, MakerKeys().privatePem).value();
    const std::string later =
        WriteListDifference(secondFile, Signed(third), MakerKeys().privatePem).value();
    // The same serial but other tables: the base's hash tells them apart.
    CompactContent sameSerial = RandomLists(5'000, 500, 200, 99);
    const std::string impostor = Signed(sameSerial);
    const KeyPairPem other = *GenerateKeyPair();

    // Flips bit 0x04 of one byte of the good difference from the first file to the second.
    const auto spoilt = [&difference](std::size_t at) {
        std::string bytes = difference;
        bytes[at] ^= 0x04;
        return bytes;
    };
    // Each case pairs a difference with the base it is applied to and the fault expected; offsets
    // 40 and 200 fall in the signed headers and the payload offset + 30 falls in the changes.
    const struct {
        const char* name;
        std::string difference;
        const std::string* base;
        DifferenceFault fault;
    } cases[] = {
        {"for the serial after ours", later, &firstFile, DifferenceFault::WrongBase},
        {"for other lists of the same serial", difference, &impostor, DifferenceFault::WrongBase},
        {"a byte of its header", spoilt(40), &firstFile, DifferenceFault::BadSignature},
        {"a byte of the result's header", spoilt(200), &firstFile, DifferenceFault::BadSignature},
        {"a byte of the changes", spoilt(kListDifferencePayloadOffset + 30), &firstFile,
         DifferenceFault::BadPayload},
        {"cut short", difference.substr(0, difference.size() - 1), &firstFile,
         DifferenceFault::Truncated},
        {"not a difference", firstFile, &firstFile, DifferenceFault::BadMagic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        EXPECT_EQ(Apply(c.difference, *c.base, result), c.fault);
    }
    std::string result;
    // The right difference checked against another public key fails its signature.
    EXPECT_EQ(Apply(difference, firstFile, result, other.publicPem), DifferenceFault::BadSignature);
    // The sink that refuses (a full disk) is told apart from a bad difference.
    const CheckedCompactList checked = CheckCompactList(firstFile, MakerKeys().publicPem);
    // A sink that returns false yields WriteFailed, not a fault of the difference itself.
    EXPECT_EQ(ApplyListDifference(difference, MakerKeys().publicPem, firstFile, checked.header,
                                  [](std::string_view) { return false; }),
              DifferenceFault::WriteFailed);
}

// A forger who holds the key writes changes that do not fit the base: the merge refuses them.
TEST(ListDifference, ChangesThatDoNotFitTheBaseAreRefusedByTheMerge) {
    // A base with no host entries, so only the exact table changes.
    const CompactContent base = RandomLists(3'000, 0, 300, 8);
    const std::string baseFile = Signed(base);
    const CompactContent next = Changed(base, 1.0, 9);
    const std::string nextFile = Signed(next);
    // Builds a difference that a key holder could sign: removals, additions and two empty Rice
    // sections, then the result's adult section after its length in 8 bytes, signed over the
    // base's header and the result's header.
    const auto forged = [&](const std::vector<std::uint64_t>& removed,
                            const std::vector<std::uint64_t>& added, const std::string& result) {
        std::string payload;
        AppendRiceSection(removed, payload);
        AppendRiceSection(added, payload);
        AppendRiceSection({}, payload);
        AppendRiceSection({}, payload);
        CompactFault fault;
        const CompactHeader header = ParseCompactHeader(result, result.size(), fault).value();
        const std::string adult(TablesOf(header, result).adult);
        AppendLittle(payload, adult.size(), 8);
        payload += adult;
        const CheckedCompactList checked = CheckCompactList(baseFile, MakerKeys().publicPem);
        return SignListDifference(checked.header, result.substr(0, kCompactBodyOffset), payload,
                                  MakerKeys().privatePem)
            .value();
    };
    const auto& old = base.fingerprints.exact;
    // Removals are given as positions, so old.size() is one past the last entry. The last case
    // removes old[0] and adds a neighbouring value not in the table, old[0] + 1 unless that equals
    // old[1]. Its result has the base's tables, so the count fits but the entries do not.
    const struct {
        const char* name;
        std::string difference;
        DifferenceFault fault;
    } cases[] = {
        {"a removal past the table's end", forged({old.size()}, {}, nextFile),
         DifferenceFault::BadPayload},
        {"an addition already in the table", forged({}, {old[7]}, nextFile),
         DifferenceFault::BadPayload},
        {"fewer entries than the result's header counts", forged({0, 1}, {}, nextFile),
         DifferenceFault::BadPayload},
        {"the right count but other entries",
         forged({0}, {old[0] + 1 == old[1] ? old[0] - 1 : old[0] + 1}, Signed([&] {
                    // The base's content under the next serial, so its header counts exactly the
                    // base's entries.
                    CompactContent same = base;
                    same.serial++;
                    return same;
                }())),
         DifferenceFault::BadResult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        EXPECT_EQ(Apply(c.difference, baseFile, result), c.fault);
    }
}

}  // namespace
}  // namespace gx
