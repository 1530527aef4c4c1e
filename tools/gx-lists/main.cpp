// gx-lists: packs, dumps and checks the scrambled block-list files.
//
//   gx-lists pack malware|adult INPUT.txt OUTPUT.dat
//   gx-lists dump malware|adult FILE.dat
//   gx-lists check malware|adult FILE.dat ADDRESS...
//   gx-lists import FEED.txt OUTPUT.txt
//
// check also reads the downloaded lists in compact form (their hash and tables are checked; the
// maker's signature is the program's to check): they hold both kinds. dump cannot read them:
// they keep fingerprints, not the entries' text.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lists/AdultList.h"
#include "lists/CompactMalwareList.h"
#include "lists/GX_MalwareURL.h"
#include "lists/GX_PornURL.h"
#include "lists/ListFile.h"
#include "lists/ListImport.h"
#include "lists/ListPacker.h"
#include "platform/codepage/Cp1252.h"
#include "platform/program/MappedFile.h"

namespace {

// Command-line tool over the block-list files, returning 0, kFailure or kUsage. main sends import,
// which takes no list kind, to Import; every other command first parses a kind and checks its
// argument count. pack reads a text source, packs it with PackList and writes the records
// atomically. dump prints a packed file's entries as UTF-8 and refuses compact files. check tells
// compact files from packed ones by their leading magic and prints hit or miss for each address.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Usage() {
    // Exit status 2 tells a usage error apart from a failed operation, which gives 1.
    std::cerr << "usage: gx-lists pack malware|adult INPUT.txt OUTPUT.dat\n"
                 "       gx-lists dump malware|adult FILE.dat\n"
                 "       gx-lists check malware|adult FILE.dat ADDRESS...\n"
                 "       gx-lists import FEED.txt OUTPUT.txt\n";
    return kUsage;
}

// The program's own message for a list file it refuses.
int LoadError(gx::ListKind kind) {
    // Uses the same file name for the kind as the program does.
    std::cerr << "Erreur lors du chargement du fichier " << gx::InfoOf(kind).fileName << "\n";
    return kFailure;
}

// False when the file cannot be opened or a read fails; an empty file gives true and an empty
// string.
bool ReadWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return !in.bad();
}

// Writes through a temporary file beside the target, then renames it over the target, so that
// a failed or interrupted run never leaves a half-written list.
bool WriteAtomically(const std::string& path, const std::string& content) {
    // The process id in the temporary name keeps concurrent runs on the same target from writing
    // one shared temporary.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // The stream is closed at the end of this block, before the rename; on a failed write or
        // flush the partial temporary is removed.
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) ||
            !out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // If the rename fails, the target keeps its old content and the temporary is removed.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

int Pack(gx::ListKind kind, const std::string& input, const std::string& output) {
    std::string source;
    if (!ReadWholeFile(input, source)) {
        std::cerr << "gx-lists: impossible de lire " << input << "\n";
        return kFailure;
    }
    const gx::PackResult packed = gx::PackList(kind, source);
    if (!packed.ok) {
        // packed.errorLine points the user at the source line that was refused.
        std::cerr << "gx-lists: " << input << ", ligne " << packed.errorLine << " : "
                  << packed.error << "\n";
        return kFailure;
    }
    if (!WriteAtomically(output, packed.records)) {
        std::cerr << "gx-lists: impossible d'écrire " << output << "\n";
        return kFailure;
    }
    return 0;
}

// "hit" or "miss" for each address, brought to Windows-1252 as the lists hold their entries.
int PrintVerdicts(const std::vector<std::string>& addresses,
                  const std::function<bool(const std::string&)>& hit) {
    // Stops at the first address that cannot be converted; verdicts for earlier addresses are
    // already printed.
    for (const auto& address : addresses) {
        const auto bytes = gx::Utf8ToCp1252(address);
        if (!bytes) {
            std::cerr << "gx-lists: adresse hors de Windows-1252 : " << address << "\n";
            return kFailure;
        }
        std::cout << (hit(*bytes) ? "hit" : "miss") << "\n";
    }
    return 0;
}

bool IsCompactFile(const std::string& path) {
    // A file that cannot be mapped is not compact; otherwise its first 8 bytes are compared with
    // kCompactListMagic.
    const auto file = gx::MappedFile::Open(path);
    return file && file->Bytes().starts_with(std::string_view(gx::kCompactListMagic, 8));
}

int Dump(gx::ListKind kind, const std::string& file) {
    if (IsCompactFile(file)) {
        std::cerr << "gx-lists: " << file
                  << " est une liste compacte, qui ne garde que les empreintes des entrées : "
                     "dump a besoin du texte source (la liste d'origine, ou un fichier gx_"
                  << (kind == gx::ListKind::Malware ? "mu" : "pu") << ".dat)\n";
        return kFailure;
    }
    const gx::ListKindInfo& info = gx::InfoOf(kind);
    std::vector<std::string> entries;
    size_t records = 0;
    const bool whole = gx::ReadListRecords(
        file, info.recordSize, [&records](size_t count) { records = count; },
        [&entries](std::string_view entry) { entries.emplace_back(entry); });
    // Refused when the file is not read whole or holds more records than maxEntries; a maxEntries
    // of zero sets no limit.
    if (!whole || (info.maxEntries != 0 && records > info.maxEntries)) {
        return LoadError(kind);
    }
    for (const auto& entry : entries) {
        std::cout << gx::Cp1252ToUtf8(entry) << "\n";
    }
    return 0;
}

// Each address through the compact lists of the file: hit or miss.
int CheckCompact(gx::ListKind kind, const std::string& path,
                 const std::vector<std::string>& addresses) {
    std::shared_ptr<const gx::MappedFile> file = gx::MappedFile::Open(path);
    // Starts as Truncated, so a file that cannot be mapped is reported as truncated.
    gx::CompactFault fault = gx::CompactFault::Truncated;
    const auto header =
        file ? gx::ParseCompactHeader(file->Bytes(), file->Bytes().size(), fault) : std::nullopt;
    if (header) {
        // The body is checked only after the header parsed.
        fault = gx::CheckCompactBody(*header, file->Bytes());
    }
    if (fault != gx::CompactFault::None) {
        std::cerr << "gx-lists: " << path << " : " << gx::DescribeCompactFault(fault) << "\n";
        return kFailure;
    }
    // The adult table is read before the mapping is moved into the malware list just below.
    const auto patterns = gx::ParseAdultSection(gx::TablesOf(*header, file->Bytes()).adult);
    const gx::AdultList adult(std::vector<std::string_view>(patterns->begin(), patterns->end()));
    const gx::CompactMalwareList malware(std::move(file), *header);
    return PrintVerdicts(addresses, [&](const std::string& address) {
        // Malware hits on the full address or on its host; adult hits when any pattern is found in
        // the address.
        return kind == gx::ListKind::Malware
                   ? malware.Contains(address) || malware.ContainsHost(address)
                   : adult.FoundIn(address);
    });
}

int Check(gx::ListKind kind, const std::string& file, const std::vector<std::string>& addresses) {
    if (IsCompactFile(file)) {
        return CheckCompact(kind, file, addresses);
    }
    // The loaders fill the program's own global lists, which the verdict lambda then queries.
    const bool loaded =
        kind == gx::ListKind::Malware ? gx::LoadMalwareURLList(file) : gx::LoadPornURLList(file);
    if (!loaded) {
        return LoadError(kind);
    }
    return PrintVerdicts(addresses, [kind](const std::string& address) {
        return kind == gx::ListKind::Malware
                   ? gx::IsMalwareURL(address) || gx::IsMalwareHost(address)
                   : gx::IsPornURL(address);
    });
}

}  // namespace

// A feed's lines into the malicious list's source: root-only lines become whole-host entries.
int Import(const std::string& input, const std::string& output) {
    std::string feed;
    if (!ReadWholeFile(input, feed)) {
        std::cerr << "gx-lists: impossible de lire " << input << "\n";
        return kFailure;
    }
    // Import never refuses a feed; it only counts what it keeps and what it drops.
    const gx::ImportResult imported = gx::ImportFeed(feed);
    if (!WriteAtomically(output, imported.text)) {
        std::cerr << "gx-lists: impossible d'écrire " << output << "\n";
        return kFailure;
    }
    std::cout << imported.addresses << " adresses complètes, " << imported.wholeHosts
              << " hôtes entiers ; " << imported.duplicates << " doublons et " << imported.skipped
              << " lignes vides ou commentaires écartés\n";
    return 0;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Tested first, since import has no kind argument to parse.
    if (args.size() == 3 && args[0] == "import") {
        return Import(args[1], args[2]);
    }
    gx::ListKind kind;
    // Every other command needs a kind and at least one more argument.
    if (args.size() < 3 || !gx::ParseListKind(args[1], kind)) {
        return Usage();
    }
    // Each command needs its exact argument count, except check, which takes one or more
    // addresses.
    if (args[0] == "pack" && args.size() == 4) {
        return Pack(kind, args[2], args[3]);
    }
    if (args[0] == "dump" && args.size() == 3) {
        return Dump(kind, args[2]);
    }
    if (args[0] == "check" && args.size() >= 4) {
        return Check(kind, args[2], {args.begin() + 3, args.end()});
    }
    return Usage();
}
