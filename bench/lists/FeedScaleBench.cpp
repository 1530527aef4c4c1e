// The lists at feed scale: 10 000 000 generated addresses, 1 000 000 generated whole hosts and
// the shipped feed, in the compact form that a refresh downloads. Figures beside their targets:
// bytes per entry on disk and in memory, the time from the file on disk to lists ready to judge
// (beside a sequential read of the same file), judged addresses per second on one thread with
// every spelling and parent domain asked, the accidental hits among addresses that are not
// listed, the size of a day's difference for 1 % of the entries changed, and the resident memory
// while new lists are swapped in against the steady state.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/lists/FeedScaleLists.h"
#include "lists/CanonicalAddress.h"
#include "lists/MalwareList.h"
#include "lists/WholeHosts.h"
#include "platform/codepage/CaseFold.h"
#include "update/ListDifference.h"

namespace gx::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Report(const char* what, double value, const char* unit, const char* target, bool met) {
    std::printf("%-62s %10.3f %-8s (target %s) %s\n", what, value, unit, target,
                met ? "OK" : "MISSED");
    return met;
}

// Resident memory of the process, all of it or only the pages of mapped files (the lists).
double ResidentBytes(const char* field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    for (std::string name; status >> name;) {
        double kilobytes = 0;
        if (name == field && status >> kilobytes) {
            return kilobytes * 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

double SequentialReadSeconds(const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return Since(start);
}

struct Probe {
    std::string sent;
    std::string canonical;
};

// Lookups that hit a listed entry a tenth of the time, in another letter case half of those.
std::vector<Probe> Probes(const std::vector<std::string>& listed, std::size_t count,
                          unsigned seed) {
    AddressGenerator generator(seed);
    std::mt19937 random(seed);
    std::vector<Probe> probes;
    for (std::size_t i = 0; i < count; ++i) {
        std::string sent = i % 10 == 0 ? listed[random() % listed.size()] : generator.Next();
        if (i % 20 == 0) {
            std::transform(sent.begin(), sent.end(), sent.begin(), [](char c) {
                return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            });
        }
        probes.push_back({sent, CanonicalAddress(sent)});
    }
    return probes;
}

// As the engine asks: the lists in use taken once for the request, one question.
std::size_t JudgeAll(const std::vector<Probe>& probes, bool canonicalize) {
    std::size_t hits = 0;
    std::string canonical;
    for (const Probe& probe : probes) {
        const auto lists = ListsInUse();
        ListQuestion question;
        if (canonicalize) {
            WriteCanonicalAddress(probe.sent, canonical);
            question.spellings[question.count++] = {probe.sent, canonical};
        } else {
            question.spellings[question.count++] = {probe.sent, probe.canonical};
        }
        hits += lists->Judge(question).Blocked() ? 1 : 0;
    }
    return hits;
}

// Fingerprints asked for one probe (the exact form, the canonical form where it differs, the
// host and each "*." parent, twice where a port is named): the odds of an accidental hit.
double FingerprintsAsked(const Probe& probe) {
    double asked = 1 + (SameTextNoCase(probe.sent, probe.canonical) ? 0 : 1);
    for (const std::string& host : {AddressHost(probe.sent), AddressHost(probe.canonical)}) {
        const std::size_t colon = host.rfind(':');
        const std::string name = colon == std::string::npos ? host : host.substr(0, colon);
        const double labels = 1 + static_cast<double>(std::count(name.begin(), name.end(), '.'));
        asked += (1 + labels) * (colon == std::string::npos ? 1 : 2);
        if (AddressHost(probe.sent) == AddressHost(probe.canonical)) {
            break;
        }
    }
    return asked;
}

// `percent` of each table's entries removed and as many new ones added.
CompactContent ChangedLists(CompactContent content, double percent) {
    std::mt19937_64 random(77);
    ++content.serial;
    for (auto* table : {&content.fingerprints.exact, &content.fingerprints.hosts}) {
        const auto changes = static_cast<std::size_t>(table->size() * percent / 100);
        for (std::size_t i = 0; i < changes; ++i) {
            (*table)[random() % table->size()] = random();
        }
        std::sort(table->begin(), table->end());
        table->erase(std::unique(table->begin(), table->end()), table->end());
    }
    return content;
}

// Touches every page of the lists in use, as weeks of lookups would.
void TouchEverything() {
    const auto lists = ListsInUse();
    const auto* compact = dynamic_cast<const CompactMalwareList*>(lists->malware.get());
    std::uint64_t sum = 0;
    const std::string_view bytes = compact->FileBytes();
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        sum += static_cast<unsigned char>(bytes[at]);
    }
    std::printf("  (every page touched: %llu)\n", static_cast<unsigned long long>(sum % 10));
}

int Main() {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("gx-bench-feed-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    bool met = true;

    auto start = Clock::now();
    FeedScaleLists lists = MakeFeedScaleLists(folder, GX_SHIPPED_FEED, 10'000'000, 1'000'000);
    const std::size_t fingerprints =
        lists.content.fingerprints.exact.size() + lists.content.fingerprints.hosts.size();
    std::printf(
        "Lists of %zu entries (%zu fingerprints, canonical forms included) made and "
        "signed in %.1f s\n",
        lists.entries, fingerprints, Since(start));
    const double fileBytes = static_cast<double>(std::filesystem::file_size(lists.path));
    met &= Report("On disk, bytes per entry", fileBytes / lists.entries, "B", "<= 9",
                  fileBytes / lists.entries <= 9);

    // Ready: mapped, signature and hash and tables checked, published. The file was just
    // written, so it is in the page cache, as after a refresh.
    double ready = 1e9;
    for (int round = 0; round < 3; ++round) {
        PublishLists({MalwareList::FromEntries({}), nullptr, {}});
        start = Clock::now();
        if (!PublishCompactFile(lists.path, lists.publicKey)) {
            std::printf("the feed-scale lists were refused\n");
            return 1;
        }
        ready = std::min(ready, Since(start));
    }
    const double read = SequentialReadSeconds(lists.path);
    std::printf("  sequential read of the same %.0f MB file: %.3f s (%.1fx of it)\n",
                fileBytes / 1e6, read, ready / read);
    met &= Report("Ready to judge after the file is on disk", ready, "s", "<= 0.3", ready <= 0.3);
    const double memory = static_cast<double>(ListsInUse()->malware->MemoryBytes());
    met &= Report("In memory, bytes per entry", memory / lists.entries, "B", "<= 9",
                  memory / lists.entries <= 9);

    const std::vector<Probe> probes = Probes(lists.listedSample, 2'000'000, 5);
    JudgeAll(probes, false);  // the pages come in
    double best = 1e9;
    std::size_t hits = 0;
    for (int round = 0; round < 3; ++round) {
        start = Clock::now();
        hits = JudgeAll(probes, false);
        best = std::min(best, Since(start));
    }
    const double rate = probes.size() / best / 1e6;
    std::printf("  %zu of %zu probes hit (a tenth are listed)\n", hits, probes.size());
    met &= Report("Judged addresses per second, one thread, whole hosts too", rate, "M/s", ">= 5",
                  rate >= 5);
    start = Clock::now();
    JudgeAll(probes, true);
    Report("  the same with the canonical form computed per address",
           probes.size() / Since(start) / 1e6, "M/s", "none", true);

    // Accidental hits: addresses that are not listed (none of the generator's other seeds is).
    std::vector<Probe> unlisted;
    AddressGenerator other(31337);
    double asked = 0;
    for (int i = 0; i < 3'000'000; ++i) {
        std::string sent = other.Next();
        unlisted.push_back({sent, CanonicalAddress(sent)});
        asked += FingerprintsAsked(unlisted.back());
    }
    // A hit that the same entries held as text give too is a real one: the generator makes IP
    // addresses, and the shipped feed lists some IP hosts whole.
    const auto asText = MalwareList::FromEntries(ShippedFeedEntries(GX_SHIPPED_FEED));
    std::size_t accidental = 0;
    std::size_t real = 0;
    for (const Probe& probe : unlisted) {
        ListQuestion question;
        question.spellings[question.count++] = {probe.sent, probe.canonical};
        if (ListsInUse()->Judge(question).Blocked()) {
            (asText->Judge(question).Blocked() ? real : accidental) += 1;
        }
    }
    std::printf("  %zu hits of addresses the shipped feed lists (real ones)\n", real);
    const double perLookup = asked / unlisted.size();
    const double expected = perLookup *
                            static_cast<double>(std::max(lists.content.fingerprints.exact.size(),
                                                         lists.content.fingerprints.hosts.size())) /
                            std::pow(2.0, 64);
    std::printf(
        "  %zu accidental hits in %zu lookups of unlisted addresses (at most %.1f "
        "fingerprints asked per lookup)\n",
        accidental, unlisted.size(), perLookup);
    met &= Report("False-block rate per lookup (computed: asked x entries / 2^64)", expected * 1e9,
                  "per 1e9", "< 1", expected * 1e9 < 1 && accidental == 0);
    unlisted.clear();
    unlisted.shrink_to_fit();

    // A day's difference: 1 % of the entries changed.
    const CompactContent next = ChangedLists(lists.content, 1.0);
    const KeyPairPem keys = *GenerateKeyPair();
    const std::string oldFile = WriteCompactList(lists.content, keys.privatePem).value();
    const std::string newFile = WriteCompactList(next, keys.privatePem).value();
    const std::string difference = WriteListDifference(oldFile, newFile, keys.privatePem).value();
    met &= Report("A day's difference, 1 % of the entries changed", difference.size() / 1e6, "MB",
                  "<= 1.5", difference.size() <= 1'500'000);
    {
        const CheckedCompactList base = CheckCompactList(oldFile, keys.publicPem);
        std::ofstream out(folder + "/next.dat", std::ios::binary | std::ios::trunc);
        start = Clock::now();
        const DifferenceFault fault = ApplyListDifference(
            difference, keys.publicPem, oldFile, base.header, [&out](std::string_view piece) {
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                return static_cast<bool>(out);
            });
        std::printf("  applied into a new file in %.2f s (%s)\n", Since(start),
                    DescribeDifferenceFault(fault).c_str());
    }
    std::ofstream(folder + "/next.dat", std::ios::binary | std::ios::trunc) << newFile;
    const std::string nextPath = folder + "/next.dat";

    // The swap: the steady state first (every page of the lists in use touched), then the new
    // lists checked and published while the old ones stay in use.
    lists.content = {};
    lists.listedSample.clear();
    ::malloc_trim(0);
    TouchEverything();
    const double steady = ResidentBytes("RssFile:");
    const double steadyProcess = ResidentBytes();
    double peak = steady;
    double peakProcess = steadyProcess;
    const auto sample = [&] {
        peak = std::max(peak, ResidentBytes("RssFile:"));
        peakProcess = std::max(peakProcess, ResidentBytes());
    };
    if (!PublishCompactFile(nextPath, keys.publicPem, sample)) {
        std::printf("the changed lists were refused\n");
        return 1;
    }
    sample();
    TouchEverything();
    std::printf(
        "  lists resident (mapped pages): %.0f MB steady, %.0f MB at most during the "
        "swap, %.0f MB after; the whole process: %.0f MB steady, %.0f MB at most (the "
        "benchmark's own probes included)\n",
        steady / 1e6, peak / 1e6, ResidentBytes("RssFile:") / 1e6, steadyProcess / 1e6,
        peakProcess / 1e6);
    met &= Report("Resident lists during a swap / steady state", peak / steady, "x", "<= 1.1",
                  peak / steady <= 1.1);

    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}

}  // namespace
}  // namespace gx::bench

int main() {
    return gx::bench::Main();
}
