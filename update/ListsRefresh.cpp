/*
 * Keeps the blocking lists current. At start, lists stored in the user's folder are taken if they
 * are newer than those in use. Then a single-shot timer fetches the index from the main server, or
 * from the fallback, and when the index names a newer serial, tries a signed difference against
 * the compact lists in use before downloading the whole file. Either way the new file goes to a
 * temporary name beside the stored one and is checked whole against the maker's key. It is
 * accepted only when its signed serial is the expected one and newer, then synced, renamed over
 * the stored file, published, and ListsChanged is emitted. Each refresh ends in one log line,
 * which RefreshLists also returns.
 */
#include "update/ListsRefresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "lists/CompactMalwareList.h"
#include "lists/GX_PornURL.h"
#include "lists/ListsInUse.h"
#include "platform/program/CappedLog.h"
#include "platform/program/FdText.h"
#include "platform/program/GX_COM.h"
#include "platform/program/LocalTime.h"
#include "platform/program/MappedFile.h"
#include "platform/program/Sha256Stream.h"
#include "platform/program/UserDataFolder.h"
#include "platform/program/WholeFile.h"
#include "platform/registry/Registry.h"
#include "platform/text/Hex.h"
#include "store/GX_ConfigReg.h"
#include "update/BuildFile.h"
#include "update/CompactBundle.h"
#include "update/ListBundle.h"
#include "update/ListDifference.h"
#include "update/ListsIndex.h"
#include "update/UpdateSettings.h"

namespace gx {

namespace {

constexpr char kListsFolderName[] = "lists";
// The bound given to AppendLogLine for the refresh log, 64 × 1024.
constexpr off_t kLogBound = 64 * 1024;

void LogLine(const std::string& folder, const std::string& text) {
    AppendLogLine(folder + "/" + kListsLogName, text, kLogBound);
}

// The folder and the ones above it where missing; the folder itself for this user only.
void MakePrivateFolder(const std::string& folder) {
    // Failures are ignored here: a folder that cannot be made shows later as a temporary that
    // cannot be created, which the refresh reports.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
}

// Read from the program's folder; nullopt when it cannot be read, which stops both taking stored
// lists and a refresh.
std::optional<std::string> MakerKey(const ListsPlaces& places) {
    return ReadWholeFile(places.programDir + kUpdatePublicKeyName);
}

// Publishes the checked content as the lists in use.
void Publish(const ListBundleContent& content, std::time_t refreshed) {
    BlockLists lists;
    lists.malware = MalwareList::FromEntries(content.malware);
    lists.adult = SetAdultUrlTable(content.adult);
    lists.origin.serial = content.serial;
    lists.origin.refreshed = refreshed;
    lists.origin.downloaded = true;
    PublishLists(std::move(lists));
}

// Publishes a checked compact file as the lists in use: its tables are searched in the mapping.
void PublishCompact(std::shared_ptr<const MappedFile> file, const CompactHeader& header,
                    std::time_t refreshed) {
    // Once published, the tables are searched at random, unlike the check's sequential pass.
    file->AdviseRandomAccess();
    BlockLists lists;
    // The adult section is read through the mapping before the mapping is moved away below; if the
    // section does not parse, the adult table is left empty.
    const auto adult = ParseAdultSection(TablesOf(header, file->Bytes()).adult);
    lists.adult = SetAdultUrlTable(adult ? *adult : std::vector<std::string>{});
    lists.malware = std::make_shared<CompactMalwareList>(std::move(file), header);
    lists.origin.serial = header.serial;
    lists.origin.refreshed = refreshed;
    lists.origin.downloaded = true;
    PublishLists(std::move(lists));
}

// Maps the file and checks it whole; the pages read by the check are given back as it goes, so
// that while new lists come in the old ones alone stay resident.
std::shared_ptr<const MappedFile> MapChecked(const std::string& path, const std::string& key,
                                             CheckedCompactList& checked) {
    std::shared_ptr<const MappedFile> file = MappedFile::Open(path);
    if (!file) {
        // A file that cannot be mapped is reported as Truncated.
        checked.fault = CompactFault::Truncated;
        return nullptr;
    }
    checked = CheckCompactList(file->Bytes(), key, [&file](std::size_t offset, std::size_t length) {
        file->ReleasePages(offset, length);
    });
    // On any fault the mapping is dropped and checked.fault says why.
    return checked.fault == CompactFault::None ? file : nullptr;
}

// The SHA-256 of a mapped file in lower-case hex, a window at a time, each window's pages given
// back once hashed: the lists in use alone stay resident meanwhile.
std::string HashGivingPagesBack(const MappedFile& file) {
    // 4 MiB windows: a 10 MiB file is hashed as 4, 4 and 2 MiB, and each window is released before
    // the next is read.
    constexpr std::size_t kWindowBytes = 4 << 20;
    const std::string_view bytes = file.Bytes();
    Sha256Stream hash;
    for (std::size_t at = 0; at < bytes.size(); at += kWindowBytes) {
        const std::size_t length = std::min(kWindowBytes, bytes.size() - at);
        hash.Add(bytes.substr(at, length));
        file.ReleasePages(at, length);
    }
    const Sha256Digest digest = hash.Finish();
    return LowerHex(digest.data(), digest.size());
}

// The compact lists in use, when they came from a refresh (a difference applies to them).
std::shared_ptr<const CompactMalwareList> CompactListsInUse() {
    const std::shared_ptr<const BlockLists> lists = ListsInUse();
    // Lists not taken from a refresh are never offered as the base of a difference.
    if (!lists->origin.downloaded) {
        return nullptr;
    }
    // Null also when the malware list in use is not compact, as with a bundle in the earlier text
    // format published through Publish.
    return std::dynamic_pointer_cast<const CompactMalwareList>(lists->malware);
}

// Flushes the file to the disk and renames it over the path.
bool SyncAndRename(const std::string& temporary, const std::string& path) {
    // The temporary is reopened only to fsync it, so the rename never puts an unflushed file in
    // place of the stored lists.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    // On any failure the temporary is removed and the stored lists stay as they were.
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A stream that refuses to grow past its bound, so that a server cannot make the program hold
// more than the index announced: the client then ends the request as failed.
class BoundedStream final : public Stream {
  public:
    BoundedStream(std::unique_ptr<Stream> inner, std::uint64_t bound)
        : inner_(std::move(inner)), bound_(bound) {}
    std::int64_t Size() const override { return inner_->Size(); }
    std::int64_t Position() const override { return inner_->Position(); }
    bool Seek(std::int64_t position) override { return inner_->Seek(position); }
    bool Write(const char* data, std::size_t length) override {
        // The current position plus the length is compared with the bound: with a bound of 100 and
        // position 96, a 5-byte write is refused.
        if (static_cast<std::uint64_t>(inner_->Position()) + length > bound_) {
            return false;
        }
        return inner_->Write(data, length);
    }
    bool SetSize(std::int64_t size) override { return inner_->SetSize(size); }
    // Lets Fetch reach the memory the wrapped stream filled.
    Stream& Inner() { return *inner_; }

  private:
    std::unique_ptr<Stream> inner_;
    std::uint64_t bound_;
};

// "12 345": groups of three digits, as French writes them.
std::string Grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each digit that has a multiple of three digits after it: 1234567 has
        // 7 digits, so spaces go before indexes 1 and 4, giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ' ';
        }
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace

std::string StoredListsFolder() {
    return ProgramDataFolder(CurrentUserDataBase(), kListsFolderName);
}

ListsPlaces ProgramListsPlaces() {
    return {ProgramDir(), StoredListsFolder()};
}

bool TakeStoredLists(const ListsPlaces& places) {
    const std::string path = places.storeFolder + "/" + kStoredListsName;
    const std::optional<std::string> key = MakerKey(places);
    struct stat status;
    // Without the key nothing stored can be checked, and without a file there is nothing to take.
    if (!key || ::stat(path.c_str(), &status) != 0) {
        return false;
    }
    // The folder is the user's to write: the lists are checked again at every start.
    {
        const std::shared_ptr<const MappedFile> mapped = MappedFile::Open(path);
        // A file whose compact serial can be peeked is treated as compact; anything else falls
        // through to the earlier bundle format below.
        if (mapped && PeekCompactSerial(mapped->Bytes())) {
            // The unchecked serial is peeked first, so the whole file is checked only when it
            // could replace the lists in use.
            if (*PeekCompactSerial(mapped->Bytes()) <= ListsInUse()->origin.serial) {
                return false;  // the lists beside the program are as new or newer
            }
            CheckedCompactList checked;
            std::shared_ptr<const MappedFile> file = MapChecked(path, *key, checked);
            if (!file) {
                LogLine(places.storeFolder,
                        "listes enregistrées refusées : " + DescribeCompactFault(checked.fault));
                return false;
            }
            // The file's modification time stands as the refresh time that ListsSummary shows.
            PublishCompact(std::move(file), checked.header, status.st_mtime);
            return true;
        }
    }
    // Lists kept by an earlier version, as a whole bundle of texts.
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        return false;
    }
    // The earlier format is read whole into memory and checked with the same key.
    const CheckedListBundle checked = CheckListBundle(*bytes, *key);
    if (checked.fault != ListBundleFault::None) {
        LogLine(places.storeFolder,
                "listes enregistrées refusées : " + DescribeListFault(checked.fault));
        return false;
    }
    // Here the serial comes from the checked content, since this format offers no peek.
    if (checked.content.serial <= ListsInUse()->origin.serial) {
        return false;  // the lists beside the program are as new or newer
    }
    Publish(checked.content, status.st_mtime);
    return true;
}

std::string ListsSummary() {
    const std::shared_ptr<const BlockLists> lists = ListsInUse();
    const std::string when = LocalTimeText(lists->origin.refreshed, "%d/%m/%Y à %H:%M");
    // The lead tells downloaded lists from those shipped with the program; the counts come from
    // whichever malware list is in use.
    const std::string lead = lists->origin.downloaded
                                 ? "Listes mises à jour le " + when
                                 : "Listes livrées avec le programme, du " + when;
    return lead + " : " + Grouped(lists->malware->AddressCount()) + " adresses et " +
           Grouped(lists->malware->HostCount()) + " sites entiers bloqués.";
}

ListsRefresh::ListsRefresh(ListsPlaces places, QObject* parent)
    : QObject(parent), places_(std::move(places)) {
    // Single shot: each tick arms the next one after its refresh returns, so ticks never overlap.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ListsRefresh::TimerTick);
}

void ListsRefresh::Start() {
    timer_.start(kFirstCheckMs);
}

void ListsRefresh::TimerTick() {
    int hours = kDefaultListsRefreshHours;
    try {
        hours = ListsRefreshHours();
    } catch (const ERegistryException&) {
        // A value of the wrong type: refreshed as by default.
    }
    // Zero hours turns refreshing off; the setting is read again after kOffRecheckMs, so turning
    // it back on needs no restart.
    if (hours == 0) {
        timer_.start(kOffRecheckMs);
        return;
    }
    RefreshLists();
    // The next tick comes after the configured hours: 24 hours gives 86 400 000 ms.
    timer_.start(hours * 60 * 60 * 1000);
}

std::string ListsRefresh::RefreshLists() {
    // A call made while a refresh runs returns an empty line and logs nothing.
    if (running_) {
        return {};
    }
    running_ = true;
    // The folder is made, and made private, before anything is written into it.
    MakePrivateFolder(places_.storeFolder);
    const std::string line = Refresh();
    running_ = false;
    LogLine(places_.storeFolder, line);
    return line;
}

bool ListsRefresh::Download(const std::string& url, Stream& into) {
    // HTTP is a member reused for every request, so each field an earlier request may have set is
    // reset here.
    HTTP.URL = url;
    HTTP.Username.clear();
    HTTP.Password.clear();
    HTTP.ModifiedSince = 0;
    HTTP.Proxy.clear();  // like the update check: always directly
    HTTP.ReceiveStream = &into;
    try {
        HTTP.Get();
    } catch (const EHttpException&) {
        // The receive stream is cleared on both paths, so HTTP keeps no pointer to a stream the
        // caller is about to destroy.
        HTTP.ReceiveStream = nullptr;
        return false;
    }
    HTTP.ReceiveStream = nullptr;
    // Only status 200 counts; any other status, such as a difference the server does not keep, is
    // a failed download.
    return HTTP.StatusCode() == 200;
}

std::optional<std::string> ListsRefresh::Fetch(const std::string& url, std::uint64_t bound) {
    // The body is held in memory up to the bound: kMaxListsIndexBytes for the index,
    // MaxDifferenceBytes for a difference.
    BoundedStream body(std::make_unique<MemoryStream>(), bound);
    if (!Download(url, body)) {
        return std::nullopt;
    }
    // The cast holds because the inner stream was made a MemoryStream just above.
    return static_cast<MemoryStream&>(body.Inner()).Data();
}

std::string ListsRefresh::Refresh() {
    // Only the first server whose index downloads is used; a bad index there is not retried on the
    // fallback.
    for (const std::string& server : {UpdateServerBase(), UpdateServerFallbackBase()}) {
        if (const auto index = Fetch(ListsIndexUrl(server), kMaxListsIndexBytes)) {
            return TakeLists(server, *index);
        }
    }
    return "listes inchangées : serveurs de mise à jour injoignables";
}

std::string ListsRefresh::TakeLists(const std::string& server, const std::string& indexText) {
    const ListsIndex index = ParseListsIndex(indexText);
    const std::uint64_t inUse = ListsInUse()->origin.serial;
    // Serial 0 is how ParseListsIndex marks an unusable index.
    if (index.serial == 0) {
        return "listes inchangées : index illisible sur " + server;
    }
    // The index's serial only decides whether to download; Install checks the serial inside the
    // signed lists.
    if (index.serial <= inUse) {
        return "listes à jour (n° " + std::to_string(inUse) + ")";
    }
    // The announced size is bounded before any download, and it then caps both the difference and
    // the whole download.
    if (index.size > kMaxCompactFileBytes) {
        return "listes inchangées : " + DescribeCompactFault(CompactFault::TooLarge);
    }
    const std::optional<std::string> key = MakerKey(places_);
    if (!key) {
        return "listes inchangées : clé " + std::string(kUpdatePublicKeyName) + " illisible";
    }
    std::string refusal;
    // A difference is tried first; any refusal is kept and put before the line of the whole
    // download, so the log shows both.
    if (auto line = TakeDifference(server, index, *key, refusal)) {
        return *line;
    }
    const std::string whole = TakeWhole(server, index, *key);
    return refusal.empty() ? whole : refusal + " ; " + whole;
}

std::string ListsRefresh::Stored() const {
    return places_.storeFolder + "/" + kStoredListsName;
}

std::string ListsRefresh::Incoming() const {
    const std::string temporary = Stored() + ".new";
    ::unlink(temporary.c_str());  // what an interrupted refresh left
    return temporary;
}

std::string ListsRefresh::Install(const std::string& temporary, const std::string& key,
                                  const std::string& how, const std::string& name) {
    // Read before the check, so the serial the new lists must exceed is the one in use at the
    // start of Install.
    const std::uint64_t inUse = ListsInUse()->origin.serial;
    CheckedCompactList checked;
    std::shared_ptr<const MappedFile> file = MapChecked(temporary, key, checked);
    if (!file) {
        ::unlink(temporary.c_str());
        return "listes inchangées : " + name + " : " + DescribeCompactFault(checked.fault);
    }
    // The serial inside the signed lists decides, not the index's word for it.
    if (checked.header.serial != expectedSerial_ || checked.header.serial <= inUse) {
        ::unlink(temporary.c_str());
        return "listes inchangées : n° " + std::to_string(checked.header.serial) +
               " pas plus récent que n° " + std::to_string(inUse);
    }
    // The lists are published even when the rename fails: they run from the mapping of the
    // temporary, and the line says they could not be stored.
    const bool stored = SyncAndRename(temporary, Stored());
    PublishCompact(std::move(file), checked.header, std::time(nullptr));
    emit ListsChanged();
    return "listes n° " + std::to_string(checked.header.serial) + " en service (" +
           std::to_string(checked.header.exactCount + checked.header.hostCount) + " empreintes" +
           (how.empty() ? "" : ", " + how) + ")" +
           (stored ? "" : ", mais impossibles à enregistrer dans " + places_.storeFolder);
}

std::optional<std::string> ListsRefresh::TakeDifference(const std::string& server,
                                                        const ListsIndex& index,
                                                        const std::string& key,
                                                        std::string& refusal) {
    const std::shared_ptr<const CompactMalwareList> held = CompactListsInUse();
    // Only compact lists from a refresh that are older than the index's serial can be a base.
    if (!held || held->Header().serial >= index.serial) {
        return std::nullopt;  // nothing a difference could apply to
    }
    const std::uint64_t from = held->Header().serial;
    const std::string name = ListsDifferenceName(from, index.serial);
    // The difference may not exceed the whole lists' announced size plus its own heads, so it is
    // never larger than what it replaces.
    const auto difference = Fetch(ListsBundleUrl(server, name), MaxDifferenceBytes(index.size));
    if (!difference) {
        return std::nullopt;  // none kept for a serial this old: the whole lists come instead
    }
    const std::string temporary = Incoming();
    // Stays WriteFailed when the temporary cannot be created.
    DifferenceFault fault = DifferenceFault::WriteFailed;
    if (auto out = FileStream::CreateNew(temporary)) {
        // ApplyListDifference streams the merged result into the temporary, built against the
        // bytes of the compact file in use.
        fault = ApplyListDifference(
            *difference, key, held->FileBytes(), held->Header(),
            [&out](std::string_view piece) { return out->Write(piece.data(), piece.size()); });
    }
    // Any fault removes the partial file and leaves a refusal for TakeLists to log ahead of the
    // whole download.
    if (fault != DifferenceFault::None) {
        ::unlink(temporary.c_str());
        refusal = "différence " + name + " refusée : " + DescribeDifferenceFault(fault);
        return std::nullopt;
    }
    // Install accepts only this serial, so a difference whose result carries another serial is
    // refused even when it is newer.
    expectedSerial_ = index.serial;
    std::string line = Install(temporary, key,
                               "par différence depuis n° " + std::to_string(from) + ", " +
                                   std::to_string(difference->size()) + " octets",
                               name);
    // Install's refusals all begin with this text; one is treated as a refused difference, and the
    // whole lists are fetched next.
    if (line.starts_with("listes inchangées")) {
        refusal = line;
        return std::nullopt;
    }
    return line;
}

std::string ListsRefresh::TakeWhole(const std::string& server, const ListsIndex& index,
                                    const std::string& key) {
    const std::string temporary = Incoming();
    bool downloaded = false;
    if (auto out = FileStream::CreateNew(temporary)) {
        // Capped at the announced size, so a body longer than the index says fails the download.
        BoundedStream body(std::move(out), index.size);
        downloaded = Download(ListsBundleUrl(server, index.file), body);
    }  // the file is closed here
    if (!downloaded) {
        ::unlink(temporary.c_str());
        return "listes inchangées : téléchargement de " + index.file +
               " impossible ou plus grand qu'annoncé";
    }
    const std::shared_ptr<const MappedFile> file = MappedFile::Open(temporary);
    // Both the size and the hash must match the index: a shorter body stays within the bound but
    // fails here.
    if (!file || file->Bytes().size() != index.size || HashGivingPagesBack(*file) != index.sha256) {
        ::unlink(temporary.c_str());
        return "listes inchangées : " + index.file + " ne correspond pas à l'index";
    }
    // Install then checks the signature and requires that the signed serial equal the index's.
    expectedSerial_ = index.serial;
    return Install(temporary, key, "", index.file);
}

}  // namespace gx
