// Lists at feed scale for the benchmarks: 10 000 000 generated addresses, 1 000 000 generated
// whole hosts (a quarter with their subdomains) and the shipped feed, in compact form as
// gx-publish writes it, signed with a key of the run's own, and published as the refresh
// publishes it (mapped, checked, then searched in place).
#pragma once

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/lists/AddressGenerator.h"
#include "lists/CompactMalwareList.h"
#include "lists/GX_PornURL.h"
#include "lists/ListImport.h"
#include "lists/ListsInUse.h"
#include "platform/program/MappedFile.h"
#include "update/BuildWriter.h"
#include "update/CompactBundle.h"

namespace gx::bench {

struct FeedScaleLists {
    std::string path;                       // the signed compact file
    std::string publicKey;                  // its maker's key
    CompactContent content;                 // its fingerprints
    std::vector<std::string> listedSample;  // listed addresses, for lookups that hit
    std::size_t entries = 0;                // entries of the sources, whole hosts included
};

inline std::vector<std::string> ShippedFeedEntries(const std::string& feedFile) {
    std::ifstream in(feedFile, std::ios::binary);
    std::ostringstream feed;
    feed << in.rdbuf();
    std::vector<std::string> entries;
    std::istringstream lines(ImportFeed(feed.str()).text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            entries.push_back(line);
        }
    }
    return entries;
}

// Fingerprints of the entries appended to `into`, a million at a time so that the texts are
// never all held at once.
inline void AddFingerprints(const std::vector<std::string>& entries, ListFingerprints& into) {
    const ListFingerprints part = FingerprintsOfEntries(entries);
    into.exact.insert(into.exact.end(), part.exact.begin(), part.exact.end());
    into.hosts.insert(into.hosts.end(), part.hosts.begin(), part.hosts.end());
    into.domainLabels |= part.domainLabels;
    into.hostFlags |= part.hostFlags;
}

inline FeedScaleLists MakeFeedScaleLists(const std::string& folder, const std::string& feedFile,
                                         std::size_t addresses, std::size_t hosts,
                                         const std::vector<std::string>& extra = {}) {
    constexpr std::size_t kChunk = 1'000'000;
    FeedScaleLists lists;
    const KeyPairPem keys = *GenerateKeyPair();
    lists.publicKey = keys.publicPem;
    AddressGenerator generator(2024);
    std::vector<std::string> chunk = ShippedFeedEntries(feedFile);
    chunk.insert(chunk.end(), extra.begin(), extra.end());
    lists.entries = chunk.size() + addresses + hosts;
    for (std::size_t made = 0; made < addresses;) {
        for (; chunk.size() < kChunk && made < addresses; ++made) {
            chunk.push_back(generator.Next());
            if (made % 100 == 0) {
                lists.listedSample.push_back(chunk.back());
            }
        }
        AddFingerprints(chunk, lists.content.fingerprints);
        chunk.clear();
    }
    for (std::size_t made = 0; made < hosts; ++made) {
        const std::string address = generator.Next();
        // A name of its own, without the generator's port: feeds list hosts, not their ports.
        std::string host =
            "h" + std::to_string(made) + address.substr(0, address.find_first_of("/?"));
        host = host.substr(0, host.find(':'));
        chunk.push_back((made % 4 == 0 ? "*." : "") + host + "/*");
        if (made % 100 == 0) {
            lists.listedSample.push_back((made % 4 == 0 ? "www." : "") + host + "/some/page");
        }
    }
    AddFingerprints(chunk, lists.content.fingerprints);
    for (auto* table : {&lists.content.fingerprints.exact, &lists.content.fingerprints.hosts}) {
        std::sort(table->begin(), table->end());
        table->erase(std::unique(table->begin(), table->end()), table->end());
    }
    lists.content.serial = 1;
    lists.content.adult = {"xxx", "porn"};
    const std::string file = WriteCompactList(lists.content, keys.privatePem).value();
    lists.path = folder + "/feed-scale.dat";
    std::ofstream(lists.path, std::ios::binary | std::ios::trunc) << file;
    return lists;
}

// Maps, checks and publishes a compact file as the lists in use, as a refresh does; false when
// the file is refused. `duringCheck` is called after each window of the check.
template <typename Hook>
bool PublishCompactFile(const std::string& path, const std::string& publicKey, Hook duringCheck) {
    std::shared_ptr<const MappedFile> file = MappedFile::Open(path);
    if (!file) {
        return false;
    }
    const CheckedCompactList checked =
        CheckCompactList(file->Bytes(), publicKey, [&](std::size_t offset, std::size_t length) {
            file->ReleasePages(offset, length);
            duringCheck();
        });
    if (checked.fault != CompactFault::None) {
        return false;
    }
    file->AdviseRandomAccess();
    BlockLists lists;
    const auto adult = ParseAdultSection(TablesOf(checked.header, file->Bytes()).adult);
    lists.adult =
        std::make_shared<AdultList>(std::vector<std::string_view>(adult->begin(), adult->end()));
    lists.malware = std::make_shared<CompactMalwareList>(std::move(file), checked.header);
    lists.origin.serial = checked.header.serial;
    lists.origin.downloaded = true;
    PublishLists(std::move(lists));
    return true;
}

inline bool PublishCompactFile(const std::string& path, const std::string& publicKey) {
    return PublishCompactFile(path, publicKey, [] {});
}

}  // namespace gx::bench
