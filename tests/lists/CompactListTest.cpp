// The compact form of the lists: fingerprints, the searched table, the file's checks, and the
// answers of a compact list against those of the same entries held as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "CompactListFiles.h"
#include "lists/CanonicalAddress.h"
#include "lists/FingerprintTable.h"
#include "lists/ListFingerprint.h"
#include "lists/ListImport.h"
#include "lists/MalwareList.h"
#include "lists/WholeHosts.h"

namespace gx {
namespace {

using testing::CompactFileOf;
using testing::MapCompact;
using testing::TempFolder;

// Both fingerprint functions must give the same 64 bits for every input, compared here on random
// bytes of each length from 0 to 400.
TEST(ListFingerprint, IsTheFirst64BitsOfSha256AndBothWaysAgreeAtEveryLength) {
    // FIPS 180-2's "abc": ba7816bf 8f01cfea ...
    EXPECT_EQ(ListFingerprint("abc"), 0xba7816bf8f01cfeaULL);
    EXPECT_EQ(ListFingerprintPortable("abc"), 0xba7816bf8f01cfeaULL);
    // e3b0c442 98fc1c14 ...: the empty text.
    EXPECT_EQ(ListFingerprint(""), 0xe3b0c44298fc1c14ULL);
    // Every padding case: one block, the length spilling into a second block, several blocks,
    // and the lengths that go through OpenSSL alone.
    std::mt19937_64 random(5);
    // In SHA-256 a 55-byte text still fits one block with its 0x80 byte and 8-byte length, while
    // 56 bytes push the length into a second block; lengths up to 400 cover both cases for several
    // block counts.
    for (std::size_t length = 0; length <= 400; ++length) {
        std::string text(length, '\0');
        for (char& c : text) {
            c = static_cast<char>(random());
        }
        ASSERT_EQ(ListFingerprint(text), ListFingerprintPortable(text)) << length;
    }
    // The folded form hashes as if lowercased first, so a mixed-case address hits the entry stored
    // in lower case; the second check shows the folding reaches bytes above ASCII too.
    EXPECT_EQ(FingerprintFolded("Bad.EXAMPLE/Path"), ListFingerprint("bad.example/path"));
    EXPECT_EQ(FingerprintFolded("\xC9T\xC9"), ListFingerprint("\xE9t\xE9"));  // ÉTÉ
}

// Index bits grow with the count so a bucket holds about 512 entries: 512 * 1024 entries take 10
// bits, that is 1024 buckets of 512; fewer than 1024 entries take no bits, and 2^40 entries stop
// at 24 bits.
TEST(FingerprintTable, TheIndexHoldsAbout512EntriesABucketUpToItsBound) {
    const struct {
        std::uint64_t count;
        unsigned bits;
    } cases[] = {{0, 0},           {1023, 0},        {1024, 1},
                 {512 * 1024, 10}, {10'000'000, 14}, {1ull << 40, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(FingerprintTable::IndexBitsFor(c.count), c.bits) << c.count;
    }
}

// A sorted table with the index and bit count built from it, kept as separate fields so the
// refusal test can spoil any one of them.
struct BuiltTable {
    std::vector<std::uint64_t> entries;
    std::vector<std::uint32_t> index;
    unsigned bits;
};

// The same seed gives the same table, so a failure repeats; entries are sorted before the index is
// built, as a table must be in order.
BuiltTable RandomTable(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    BuiltTable table;
    for (std::size_t i = 0; i < count; ++i) {
        table.entries.push_back(random());
    }
    std::sort(table.entries.begin(), table.entries.end());
    table.bits = FingerprintTable::IndexBitsFor(count);
    table.index = FingerprintTable::IndexOf(table.entries, table.bits);
    return table;
}

// The counts cover an empty table, one entry, 1000 against 1024 where the index gets its first
// bit, and a million entries spread over many buckets.
TEST(FingerprintTable, FindsEveryEntryAndNothingElse) {
    for (const std::size_t count : {0, 1, 15, 16, 1000, 1024, 100'000, 1'000'000}) {
        SCOPED_TRACE(count);
        const BuiltTable built = RandomTable(count, count);
        ASSERT_TRUE(FingerprintTable::IsWellFormed(built.entries, built.index, built.bits));
        const FingerprintTable table(built.entries, built.index, built.bits);
        for (const std::uint64_t entry : built.entries) {
            ASSERT_TRUE(table.Contains(entry));
        }
        // Probes come from another seed, so nearly all miss; std::binary_search over the sorted
        // entries gives the expected answer for each.
        std::mt19937_64 other(count + 1000);
        for (int i = 0; i < 1000; ++i) {
            const std::uint64_t probe = other();
            EXPECT_EQ(table.Contains(probe),
                      std::binary_search(built.entries.begin(), built.entries.end(), probe));
        }
        // The ends of the number range, which sit in the first and last buckets.
        for (const std::uint64_t edge : {std::uint64_t{0}, ~std::uint64_t{0}}) {
            EXPECT_EQ(table.Contains(edge),
                      std::binary_search(built.entries.begin(), built.entries.end(), edge));
        }
    }
}

// Every spoil must make IsWellFormed refuse the table, whether it breaks the order of the entries,
// the agreement of index and entries, or the bound on index bits.
TEST(FingerprintTable, ATableOutOfOrderOrAnIndexThatDoesNotMatchIsRefused) {
    using Spoil = void (*)(BuiltTable&);
    const struct {
        const char* name;
        Spoil spoil;
    } cases[] = {
        {"two entries swapped", [](BuiltTable& t) { std::swap(t.entries[10], t.entries[11]); }},
        {"an entry twice", [](BuiltTable& t) { t.entries[11] = t.entries[10]; }},
        {"an index word one off", [](BuiltTable& t) { t.index[5] += 1; }},
        {"an index pointing outside the table",
         [](BuiltTable& t) { t.index[t.index.size() - 2] = 1u << 30; }},
        {"an index that ends before the table", [](BuiltTable& t) { t.index.back() -= 1; }},
        {"an index one word short", [](BuiltTable& t) { t.index.pop_back(); }},
        {"more index bits than the bound", [](BuiltTable& t) { t.bits = 25; }},
        {"an entry in the wrong bucket",
         [](BuiltTable& t) { t.entries[0] = t.entries[t.entries.size() / 2] - 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table per case, so each spoil is the only fault present.
        BuiltTable table = RandomTable(100'000, 9);
        c.spoil(table);
        EXPECT_FALSE(FingerprintTable::IsWellFormed(table.entries, table.index, table.bits));
    }
}

// Lines of a list source, as gx-publish takes them.
std::vector<std::string> EntriesOf(const std::string& source) {
    // Empty lines and lines starting with '#' are dropped; the others are kept exactly as read,
    // without trimming.
    std::vector<std::string> entries;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            entries.push_back(line);
        }
    }
    return entries;
}

// The file named by GX_SHIPPED_FEED goes through ImportFeed and the entries are the lines of its
// text; a missing file gives no entries, which the caller's size check catches.
std::vector<std::string> ShippedFeedEntries() {
    std::ifstream in(GX_SHIPPED_FEED, std::ios::binary);
    std::ostringstream feed;
    feed << in.rdbuf();
    return EntriesOf(ImportFeed(feed.str()).text);
}

// The spellings a request may give of an entry, and of its neighbours that must not hit unless
// the entry covers them.
std::vector<std::string> SpellingsAround(const std::string& entry) {
    // Besides the entry itself, with either scheme and in upper case, come near misses: a
    // character appended, other paths, subdomains, ports, a trailing dot and a host that only ends
    // with the entry's host.
    std::vector<std::string> spellings = {entry, "http://" + entry, "https://" + entry,
                                          entry + "x"};
    std::string upper = entry;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    spellings.push_back(upper);
    const std::string host =
        AddressHost(entry.ends_with("/*") ? entry.substr(0, entry.size() - 1) : entry);
    const std::string bare = host.starts_with("*.") ? host.substr(2) : host;
    for (const std::string& around :
         {bare + "/", bare + "/other/page", "www." + bare + "/", "a.b." + bare + "/x?y",
          bare + ":8080/", bare + "./", "evil" + bare + "/", bare + ":80/"}) {
        spellings.push_back(around);
    }
    // Escapes that a server would decode, and a dot segment.
    const std::size_t slash = entry.find('/');
    // Only for an entry with a path after its first slash that is not a whole host: the first path
    // character becomes its escape, so exact.example/page gives exact.example/%70age, and a /./
    // segment is inserted after the slash.
    if (slash != std::string::npos && slash + 1 < entry.size() && !entry.ends_with("/*")) {
        std::string escaped = entry;
        escaped.replace(
            slash + 1, 1, "%" + [&] {
                // Room for two hex digits and the terminating zero; the cast to unsigned char
                // keeps bytes above 0x7F from printing as a negative number.
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x",
                              static_cast<unsigned char>(entry[slash + 1]));
                return std::string(hex);
            }());
        spellings.push_back(escaped);
        spellings.push_back(entry.substr(0, slash) + "/./" + entry.substr(slash + 1));
    }
    return spellings;
}

// A question with one spelling, the address as sent and its canonical form, the latter written to
// the caller's string so it outlives this call.
ListQuestion QuestionOf(std::string_view sent, std::string& canonical) {
    canonical = CanonicalAddress(sent);
    ListQuestion question;
    question.spellings[question.count++] = {sent, canonical};
    return question;
}

// Whether a hit is malicious is what matters: which kind hit may differ where an entry is both
// (an entry whose canonical form is another entry).
TEST(CompactMalwareList, JudgesEverySpellingOfTheShippedFeedAsTheListHeldAsTextDoes) {
    // More than 5000 entries shows the feed was actually read before the two lists are compared.
    const std::vector<std::string> entries = ShippedFeedEntries();
    ASSERT_GT(entries.size(), 5000u);
    const auto text = MalwareList::FromEntries(entries);
    TempFolder folder;
    // The compact list comes from the same entries, written to a file and mapped, so it has passed
    // the header and body checks in MapCompact.
    const auto compact = MapCompact(folder, CompactFileOf(FingerprintsOfEntries(entries)));
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->HostCount(), text->HostCount());
    std::size_t asked = 0;
    std::size_t hits = 0;
    for (const std::string& entry : entries) {
        for (const std::string& sent : SpellingsAround(entry)) {
            std::string canonical;
            const ListQuestion question = QuestionOf(sent, canonical);
            const ListAnswer expected = text->Judge(question);
            const ListAnswer found = compact->Judge(question);
            // Only whether the request is blocked is compared; the streamed text names the entry
            // and spelling that disagree.
            ASSERT_EQ(found.Blocked(), expected.Blocked()) << entry << " asked as " << sent;
            ++asked;
            hits += found.Blocked() ? 1 : 0;
        }
    }
    // The table is a real test of both answers: neither all hits nor all misses.
    EXPECT_GT(hits, entries.size());
    EXPECT_LT(hits, asked);
}

TEST(CompactMalwareList, AnswersEachKindOfEntryWithItsReasonOnEitherSpelling) {
    const std::vector<std::string> entries = {"exact.example/page",      "Mixed.Example/Case",
                                              "escaped.example/%7Euser", "host.example/*",
                                              "*.domain.example/*",      "ported.example:8080/*"};
    TempFolder folder;
    const auto compact = MapCompact(folder, CompactFileOf(FingerprintsOfEntries(entries)));
    ASSERT_NE(compact, nullptr);
    // spelling is the index in the question of the spelling that hit, and -1 on a miss.
    const struct {
        const char* sent;
        const char* server;  // the second spelling, or nullptr
        ListHit hit;
        int spelling;
    } cases[] = {
        {"exact.example/page", nullptr, ListHit::Address, 0},
        {"EXACT.example/PAGE", nullptr, ListHit::Address, 0},
        {"mixed.example/case", nullptr, ListHit::Address, 0},
        // The compact table holds the entries' canonical forms beside them: the request that spells
        // the canonical form hits as an address.
        {"escaped.example/~user", nullptr, ListHit::Address, 0},
        {"escaped.example/./~user", nullptr, ListHit::CanonicalAddress, 0},
        {"exact.example:80/./page", nullptr, ListHit::CanonicalAddress, 0},
        {"host.example/anything", nullptr, ListHit::WholeHost, 0},
        {"host.example:8443/", nullptr, ListHit::WholeHost, 0},
        {"www.host.example/", nullptr, ListHit::Miss, -1},
        {"domain.example/", nullptr, ListHit::WholeHost, 0},
        {"a.b.domain.example/x", nullptr, ListHit::WholeHost, 0},
        {"evildomain.example/", nullptr, ListHit::Miss, -1},
        {"ported.example:8080/x", nullptr, ListHit::WholeHost, 0},
        {"ported.example/x", nullptr, ListHit::Miss, -1},
        {"HOST.EXAMPLE./x", nullptr, ListHit::WholeHost, 0},
        {"innocent.example/", "host.example/", ListHit::WholeHost, 1},
        {"innocent.example/", "other.example/", ListHit::Miss, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        std::string canonical[2];
        ListQuestion question = QuestionOf(c.sent, canonical[0]);
        // A second spelling, the server's name for the same request, lets a hit come from it
        // alone, as the innocent.example cases show.
        if (c.server != nullptr) {
            canonical[1] = CanonicalAddress(c.server);
            question.spellings[question.count++] = {c.server, canonical[1]};
        }
        const ListAnswer answer = compact->Judge(question);
        EXPECT_EQ(answer.hit, c.hit);
        EXPECT_EQ(answer.spelling, c.spelling);
    }
}

// Each spoil changes one byte or the size of a good file and must give its own fault; header
// faults stop at ParseCompactHeader, while changed table or adult bytes pass it and are caught by
// the body's hash.
TEST(CompactListFormat, AFileIsRefusedWhenItsSizeOrHeaderDisagreeWithTheBody) {
    const std::string good =
        CompactFileOf(FingerprintsOfEntries({"a.example/", "b.example/*"}), {"motif"});
    using Spoil = void (*)(std::string&);
    const struct {
        const char* name;
        Spoil spoil;
        CompactFault fault;
    } cases[] = {
        {"cut short", [](std::string& f) { f.resize(f.size() - 1); }, CompactFault::Truncated},
        {"a byte too many", [](std::string& f) { f += '\0'; }, CompactFault::Truncated},
        {"only a header", [](std::string& f) { f.resize(100); }, CompactFault::Truncated},
        {"another magic", [](std::string& f) { f[0] = 'X'; }, CompactFault::BadMagic},
        {"another version", [](std::string& f) { f[8] = 2; }, CompactFault::BadFormat},
        {"a reserved byte set", [](std::string& f) { f[110] = 1; }, CompactFault::BadFormat},
        {"an unknown host flag", [](std::string& f) { f[100] = 2; }, CompactFault::BadFormat},
        {"index bits not the count's", [](std::string& f) { f[48] = 3; }, CompactFault::BadFormat},
        {"a count beyond the bound", [](std::string& f) { f[39] = 1; }, CompactFault::TooLarge},
        {"a table byte changed", [](std::string& f) { f[kCompactBodyOffset] ^= 1; },
         CompactFault::BadHash},
        {"the adult section changed", [](std::string& f) { f.back() ^= 1; }, CompactFault::BadHash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        c.spoil(file);
        CompactFault fault = CompactFault::None;
        const auto header = ParseCompactHeader(file, file.size(), fault);
        // The body is checked only when the header was read; otherwise the header's fault stands.
        if (header) {
            fault = CheckCompactBody(*header, file);
        }
        EXPECT_EQ(fault, c.fault);
    }
    // The unspoiled file passes both steps, so every fault above comes from its spoil alone.
    CompactFault fault;
    const auto header = ParseCompactHeader(good, good.size(), fault);
    ASSERT_TRUE(header);
    EXPECT_EQ(CheckCompactBody(*header, good), CompactFault::None);
}

// The writer is told its exact and host counts up front and its sink accepts everything, so a
// refusal comes either from an add returning false or from Finish.
TEST(CompactListFormat, TheBodyWriterRefusesWhatWouldMakeABadTable) {
    const auto refused = [](std::uint64_t exact, std::uint64_t hosts, auto write) {
        CompactBodyWriter writer(exact, hosts, [](std::string_view) { return true; });
        return !write(writer) || !writer.Finish(EncodeAdultSection({}));
    };
    // The same fingerprint twice.
    EXPECT_TRUE(refused(2, 0, [](CompactBodyWriter& w) { return w.AddExact(5) && w.AddExact(5); }));
    // Fingerprints in descending order.
    EXPECT_TRUE(refused(2, 0, [](CompactBodyWriter& w) { return w.AddExact(5) && w.AddExact(4); }));
    // One more exact entry than declared.
    EXPECT_TRUE(refused(1, 0, [](CompactBodyWriter& w) { return w.AddExact(5) && w.AddExact(6); }));
    // One fewer than declared; every add succeeds, so only Finish can refuse it.
    EXPECT_TRUE(refused(2, 0, [](CompactBodyWriter& w) { return w.AddExact(5); }));
    // A host entry before the exact ones is refused, while the next line shows the same two
    // entries accepted with the exact one first.
    EXPECT_TRUE(refused(1, 1, [](CompactBodyWriter& w) { return w.AddHost(1) && w.AddExact(2); }));
    EXPECT_FALSE(refused(1, 1, [](CompactBodyWriter& w) { return w.AddExact(2) && w.AddHost(1); }));
}

}  // namespace
}  // namespace gx
