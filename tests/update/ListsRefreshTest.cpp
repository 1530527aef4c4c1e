// The refresh of the block lists against a loopback server that serves, as a static server
// would, the tree that the real gx-publish wrote; the lists in use are the program's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <functional>

#include "UpdateTestSupport.h"
#include "engine/RequestSpellings.h"
#include "lists/ListsInUse.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TempHive.h"
#include "store/GX_ConfigReg.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"
#include "update/BuildFile.h"
#include "update/CompactBundle.h"
#include "update/ListDifference.h"
#include "update/ListsIndex.h"
#include "update/ListsRefresh.h"
#include "update/UpdateSettings.h"

namespace gx::test {
namespace {

namespace fs = std::filesystem;
using gx::testing::RunCommand;
using gx::testing::TempFolder;

// Tests ListsRefresh end to end against loopback servers. The fixture generates a signing key with
// gx-publish, installs its public half in the program folder, points the update server setting at
// a loopback UpdateServer and the fallback setting at an unreachable base, and puts shipped lists
// with serial 1000 in use. Each test runs gx-publish into a site folder, serves every file of that
// tree, may spoil some responses, then calls RefreshLists. It then checks the lists in use through
// Blocked, the stored bundle, the log and the servers' hit counts. The lists in use and the
// registry settings are shared state that each case sets again before it refreshes.
const std::string kIndexPath = std::string("/") + kListsSiteFolder + "/" + kListsIndexName;

// Binary mode keeps the bytes exact for comparisons; a file that cannot be opened reads as an
// empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file, so each call replaces the whole text.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The lists that the program shipped with, in use before any refresh.
BlockLists Shipped(std::uint64_t serial) {
    // One malware entry and an empty adult list, so Blocked("shipped.example/") tells whether
    // these lists are still the ones in use.
    BlockLists lists;
    lists.malware = MalwareList::FromEntries({"shipped.example/"});
    lists.adult = std::make_shared<AdultList>(std::vector<std::string_view>{});
    lists.origin.serial = serial;
    return lists;
}

bool Blocked(const std::string& address) {
    // Judges against whatever lists are in use at the moment of the call, so a refresh shows up
    // here without any reload step.
    return RequestSpellings(address, "").Judge(false).Malicious();
}

// Public: the table of damages below reaches the fixture through a reference.
class ListsRefreshTest : public gx::testing::TempHiveTest {
  public:
    // The base SetUp runs before anything else touches the registry. Only the main server can
    // answer unless a test changes the settings, since the fallback points at an unreachable base.
    void SetUp() override {
        TempHiveTest::SetUp();
        MakeKey("maker");
        fs::copy_file(keys_.File("maker.pub"), programDir_.File(kUpdatePublicKeyName));
        SetText(kUpdateServerValue, main_.Base());
        SetText(kUpdateServerFallbackValue, UnreachableBase());
        PublishLists(Shipped(1000));
    }

    // Static, so the captureless lambdas in the damage table can call it. A failed ASSERT returns
    // from this helper only, not from the calling test.
    static void SetText(const char* name, const std::string& value) {
        Registry registry;
        ASSERT_TRUE(registry.OpenKey(kGardalixKey, true));
        registry.WriteString(name, value);
    }

    void MakeKey(const std::string& name) {
        // gx-publish writes NAME.key and NAME.pub into keys_; timeout bounds a hung run, and a
        // nonzero status fails with the tool's output.
        const auto run = RunCommand("timeout 60 " GX_PUBLISH_PROGRAM " keygen " +
                                    keys_.File(name + ".key") + " " + keys_.File(name + ".pub"));
        ASSERT_EQ(run.status, 0) << run.output;
    }

    // gx-publish lists with these sources, then the whole tree served as it is now.
    void Publish(const std::string& malware, const std::string& key = "maker") {
        // Both sources are rewritten on each call. The site folder is not emptied, so files from
        // earlier publications, older differences among them, stay in the tree and are served
        // again.
        WriteAll(keys_.File("MALWARE.txt"), malware);
        WriteAll(keys_.File("ADULT.txt"), "adulte-motif\n");
        const auto run = RunCommand("timeout 60 " GX_PUBLISH_PROGRAM " lists " +
                                    keys_.File(key + ".key") + " " + keys_.File("MALWARE.txt") +
                                    " " + keys_.File("ADULT.txt") + " " + site_.Path().string());
        ASSERT_EQ(run.status, 0) << run.output;
        ServeTree();
    }

    void ServeTree() {
        // Each regular file is served at its path relative to the site root, with a leading slash,
        // so request paths match the published layout.
        for (const auto& entry : fs::recursive_directory_iterator(site_.Path())) {
            if (entry.is_regular_file()) {
                main_.Serve("/" + entry.path().lexically_relative(site_.Path()).string(),
                            {200, ReadAll(entry.path())});
            }
        }
    }

    ListsIndex ServedIndex() const {
        // Read from disk, not from the server: after a spoil serves a different index, this still
        // gives what gx-publish wrote.
        return ParseListsIndex(ReadAll(site_.Path() / kListsSiteFolder / kListsIndexName));
    }
    std::string BundlePath(const ListsIndex& index) const {
        return std::string("/") + kListsSiteFolder + "/" + index.file;
    }
    fs::path BundleFile(const ListsIndex& index) const {
        return site_.Path() / kListsSiteFolder / index.file;
    }

    // Serves these bundle bytes under the published name, with an index that matches them.
    void ServeBundleWithMatchingIndex(const std::string& bundle) {
        // Size and hash are set to match the spoiled bytes, so the index checks pass and only the
        // checks on the bundle itself can refuse it.
        ListsIndex index = ServedIndex();
        index.size = bundle.size();
        index.sha256 = Sha256Hex(bundle);
        main_.Serve(BundlePath(index), {200, bundle});
        main_.Serve(kIndexPath, {200, EncodeListsIndex(index)});
    }

    std::vector<std::string> LogLines() const {
        // A log that does not exist yet yields no lines, so counting before the first refresh
        // gives zero.
        std::ifstream in(Places().storeFolder + "/" + kListsLogName);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    ListsPlaces Places() const {
        // The program folder ends with a slash; the store folder is a "lists" subfolder created
        // inside store_.
        return {programDir_.Path().string() + "/", (store_.Path() / "lists").string()};
    }
    std::string StoredBundle() const { return Places().storeFolder + "/" + kStoredListsName; }

    QCoreApplication& app_ = App();  // before the servers: their sockets need the event loop
    UpdateServer main_;
    TempFolder keys_;
    TempFolder site_;
    TempFolder programDir_;
    TempFolder store_;
    // Declared after programDir_ and store_, which Places() reads, so those folders exist when
    // this member is constructed.
    ListsRefresh refresh_{Places()};
};

TEST_F(ListsRefreshTest, ANewerBundleIsTakenAndTheNextRequestIsJudgedByItWithoutARestart) {
    ASSERT_TRUE(Blocked("shipped.example/"));
    ASSERT_FALSE(Blocked("new.example/payload.exe"));
    Publish("new.example/payload.exe\nwhole.example/*\n");
    // The spy is attached before the refresh so that the single emission is counted.
    QSignalSpy changed(&refresh_, &ListsRefresh::ListsChanged);

    const std::string line = refresh_.RefreshLists();

    EXPECT_NE(line.find("en service"), std::string::npos) << line;
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(Blocked("new.example/payload.exe"));
    EXPECT_TRUE(Blocked("whole.example/any/path"));
    EXPECT_FALSE(Blocked("shipped.example/"));  // the lists are replaced whole
    EXPECT_EQ(ListsInUse()->origin.serial, ServedIndex().serial);
    EXPECT_TRUE(ListsInUse()->origin.downloaded);
    EXPECT_NE(ListsSummary().find("Listes mises à jour le "), std::string::npos);
    EXPECT_NE(ListsSummary().find(": 1 adresses et 1 sites entiers"), std::string::npos)
        << ListsSummary();
    EXPECT_EQ(ReadAll(StoredBundle()), ReadAll(BundleFile(ServedIndex())));
    // The store folder must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(Places().storeFolder).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // The next start takes the stored lists again, since they are newer than the shipped ones.
    PublishLists(Shipped(1000));
    // Putting the shipped lists back in use stands for a restart; true means the stored file was
    // taken over them.
    ASSERT_TRUE(TakeStoredLists(Places()));
    EXPECT_TRUE(Blocked("new.example/payload.exe"));
    // Shipped lists newer than the stored ones win.
    PublishLists(Shipped(ServedIndex().serial + 1));
    EXPECT_FALSE(TakeStoredLists(Places()));
    EXPECT_TRUE(Blocked("shipped.example/"));
}

TEST_F(ListsRefreshTest, ABundleThatFailsAnyCheckChangesNothingAndWritesOneLogLine) {
    using Spoil = std::function<void(ListsRefreshTest&)>;
    struct Case {
        const char* name;
        Spoil spoil;
        const char* logged;
    };
    // Each case starts from a good publication and damages one thing; "logged" is a substring
    // expected in the single log line that the refresh adds.
    const Case cases[] = {
        {"a byte of the header changed, the index made to match",
         [](ListsRefreshTest& t) {
             std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             bundle[24] ^= 0x20;  // the publication date
             t.ServeBundleWithMatchingIndex(bundle);
         },
         "signature"},
        {"a byte of a table changed, the index made to match",
         [](ListsRefreshTest& t) {
             std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             // The body is altered while size and index hash match, so the refusal must come from
             // the bundle's own check, logged as "altéré".
             bundle[kCompactBodyOffset + 5] ^= 0x20;
             t.ServeBundleWithMatchingIndex(bundle);
         },
         "altéré"},
        {"a byte of the body changed, the index as published",
         [](ListsRefreshTest& t) {
             std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             bundle[kCompactBodyOffset + 5] ^= 0x20;
             // Only the bundle is replaced and the index keeps the published hash, so the index
             // comparison refuses it.
             t.main_.Serve(t.BundlePath(t.ServedIndex()), {200, bundle});
         },
         "ne correspond pas"},
        {"truncated, the index made to match",
         [](ListsRefreshTest& t) {
             const std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             // Ten bytes short, with an index that agrees, so only the bundle's own structure can
             // reveal the cut.
             t.ServeBundleWithMatchingIndex(bundle.substr(0, bundle.size() - 10));
         },
         "tronqué"},
        {"served shorter than the index says",
         [](ListsRefreshTest& t) {
             const std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             // The index still announces the full size, so the short download is refused by the
             // size comparison.
             t.main_.Serve(t.BundlePath(t.ServedIndex()), {200, bundle.substr(0, 100)});
         },
         "ne correspond pas"},
        {"served longer than the index says",
         [](ListsRefreshTest& t) {
             const std::string bundle = ReadAll(t.BundleFile(t.ServedIndex()));
             // 100000 extra bytes beyond the announced size must be refused as larger than
             // announced.
             t.main_.Serve(t.BundlePath(t.ServedIndex()), {200, bundle + std::string(100000, 'x')});
         },
         "plus grand qu'annoncé"},
        {"announced beyond the bound",
         [](ListsRefreshTest& t) {
             ListsIndex index = t.ServedIndex();
             // One byte past kMaxCompactFileBytes must be refused as too large, whatever the
             // server would send.
             index.size = kMaxCompactFileBytes + 1;
             t.main_.Serve(kIndexPath, {200, EncodeListsIndex(index)});
         },
         "trop grand"},
        {"signed with another key",
         [](ListsRefreshTest& t) {
             // A second key pair whose public half is never installed, so the program cannot
             // accept its signature.
             t.MakeKey("other");
             t.Publish("new.example/payload.exe\n", "other");
         },
         "signature"},
        {"an index that is not one",
         [](ListsRefreshTest& t) {
             // A body that does not parse as an index.
             t.main_.Serve(kIndexPath, {200, "<html>maintenance</html>"});
         },
         "index illisible"},
        {"the bundle missing on the server",
         [](ListsRefreshTest& t) {
             // The index stays valid but the bundle it names answers 404.
             t.main_.Serve(t.BundlePath(t.ServedIndex()), {404, ""});
         },
         "impossible"},
        {"no server answers",
         [](ListsRefreshTest&) { SetText(kUpdateServerValue, UnreachableBase()); }, "injoignables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass, because the last case points the server setting at an unreachable
        // base.
        SetText(kUpdateServerValue, main_.Base());
        // The shipped lists are put back so that "before" is a known baseline on each pass.
        PublishLists(Shipped(1000));
        // Compared by pointer afterwards, so even an equal copy of the lists counts as a change.
        const auto before = ListsInUse();
        Publish("new.example/payload.exe\n");
        c.spoil(*this);
        // Lines from earlier cases stay in the log; only the growth caused by this refresh is
        // checked.
        const size_t logged = LogLines().size();

        refresh_.RefreshLists();

        EXPECT_EQ(ListsInUse(), before);
        EXPECT_TRUE(Blocked("shipped.example/"));
        EXPECT_FALSE(Blocked("new.example/payload.exe"));
        // No stored file and no ".new" file may be left after a refusal.
        EXPECT_FALSE(fs::exists(StoredBundle()));
        EXPECT_FALSE(fs::exists(StoredBundle() + ".new"));
        const auto lines = LogLines();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
    }
}

TEST_F(ListsRefreshTest, AReplayedOlderBundleIsRefusedWhateverTheIndexClaims) {
    Publish("old.example/\n");
    // The older index and bundle are kept so that they can be replayed after a newer one is in
    // use.
    const ListsIndex older = ServedIndex();
    const std::string olderBundle = ReadAll(BundleFile(older));
    Publish("new.example/\n");
    refresh_.RefreshLists();
    ASSERT_TRUE(Blocked("new.example/"));
    const auto inUse = ListsInUse();

    // The older bundle with its own honest index: nothing newer.
    main_.Serve(kIndexPath, {200, EncodeListsIndex(older)});
    // With its honest serial, the older index announces nothing newer than the lists in use.
    EXPECT_NE(refresh_.RefreshLists().find("à jour"), std::string::npos);
    // The index lies about the serial: the signed serial inside the bundle decides.
    ListsIndex lying = older;
    // One above the serial in use, so the index alone would pass and the bundle must be downloaded
    // and judged by the serial signed inside it.
    lying.serial = inUse->origin.serial + 1;
    main_.Serve(kIndexPath, {200, EncodeListsIndex(lying)});
    EXPECT_NE(refresh_.RefreshLists().find("pas plus récent"), std::string::npos);

    EXPECT_EQ(ListsInUse(), inUse);
    EXPECT_FALSE(Blocked("old.example/"));
    // The stored file still carries the newer serial, and its bytes differ from the replayed
    // bundle's.
    EXPECT_EQ(PeekCompactSerial(ReadAll(StoredBundle())), inUse->origin.serial);
    EXPECT_NE(olderBundle, ReadAll(StoredBundle()));
}

// Three serials after the first, each taken as a difference from the one before: the stored file
// comes out as the maker's whole file each time, and the whole lists are never downloaded again.
TEST_F(ListsRefreshTest, LaterSerialsComeAsDifferencesAndRebuildTheMakersFileExactly) {
    // The first publication is taken as whole lists; each later serial adds one entry.
    std::string entries = "first.example/\nwhole.example/*\n";
    Publish(entries);
    ASSERT_NE(refresh_.RefreshLists().find("en service"), std::string::npos);
    for (int serial = 2; serial <= 4; ++serial) {
        SCOPED_TRACE(serial);
        // The serial in use before this publication names the difference that should be fetched.
        const std::uint64_t held = ListsInUse()->origin.serial;
        const std::string added = "added-" + std::to_string(serial) + ".example/page";
        entries += added + "\n";
        Publish(entries);
        const ListsIndex index = ServedIndex();
        const std::string differencePath =
            std::string("/") + kListsSiteFolder + "/" + ListsDifferenceName(held, index.serial);

        const std::string line = refresh_.RefreshLists();

        EXPECT_NE(line.find("par différence depuis n° " + std::to_string(held)), std::string::npos)
            << line;
        // Exactly one request for the difference and none for the whole bundle, for each serial.
        EXPECT_EQ(main_.Hits(differencePath), 1);
        EXPECT_EQ(main_.Hits(BundlePath(index)), 0);
        // The merged result must equal, byte for byte, the file gx-publish wrote for this serial.
        EXPECT_EQ(ReadAll(StoredBundle()), ReadAll(BundleFile(index)));
        EXPECT_EQ(ListsInUse()->origin.serial, index.serial);
        EXPECT_TRUE(Blocked(added));
        EXPECT_TRUE(Blocked("first.example/"));
        EXPECT_TRUE(Blocked("whole.example/any/path"));
    }
    // A start takes the file that the differences built.
    PublishLists(Shipped(1000));
    // The stored file rebuilt from differences is taken at the next start.
    ASSERT_TRUE(TakeStoredLists(Places()));
    EXPECT_TRUE(Blocked("added-4.example/page"));
}

// A difference that cannot be used is logged, and the whole lists are fetched instead.
TEST_F(ListsRefreshTest, ARefusedOrMissingDifferenceFallsBackToTheWholeLists) {
    struct Case {
        const char* name;
        // Receives the request path of the difference from the held serial to the newest one.
        std::function<void(ListsRefreshTest&, const std::string& path)> spoil;
        const char* logged;  // nullptr: nothing to say, the whole lists are simply fetched
    };
    const Case cases[] = {
        {"none kept for the serial in use",
         [](ListsRefreshTest& t, const std::string& path) {
             // No difference is served for the serial in use.
             t.main_.Serve(path, {404, ""});
         },
         nullptr},
        {"made for another serial",
         [](ListsRefreshTest& t, const std::string& path) {
             // The difference between the two newest serials, served under the name of ours.
             const fs::path folder = t.site_.Path() / kListsSiteFolder;
             // The third publication produced a difference starting from another serial; it is
             // served under our name. If several match, the last one served wins.
             for (const auto& item : fs::directory_iterator(folder)) {
                 const std::string name = item.path().filename().string();
                 if (name.ends_with(".dif") &&
                     ("/" + std::string(kListsSiteFolder) + "/" + name) != path) {
                     t.main_.Serve(path, {200, ReadAll(item.path())});
                 }
             }
         },
         "autres listes"},
        {"its result's hash does not come out",
         [](ListsRefreshTest& t, const std::string& path) {
             std::string difference = ReadAll(t.site_.Path() / path.substr(1));
             // The result's header names another body: the header is re-signed with the maker's
             // key, so that only the merge can tell.
             CompactFault fault;
             auto header = ParseCompactHeaderAlone(difference.substr(192, 192), fault);
             // One bit of the announced body hash flipped; after re-signing, the signature still
             // passes.
             header->bodySha256[0] ^= 1;
             const auto key = ReadAll(t.keys_.File("maker.key"));
             difference.replace(192, 192, *SignCompactHeader(*header, key));
             t.main_.Serve(path, {200, difference});
         },
         "annoncées"},
        {"a changed byte in its changes",
         [](ListsRefreshTest& t, const std::string& path) {
             std::string difference = ReadAll(t.site_.Path() / path.substr(1));
             // One bit inside the difference's changes flipped, so they must be refused as
             // unreadable.
             difference[kListDifferencePayloadOffset + 20] ^= 0x10;
             t.main_.Serve(path, {200, difference});
         },
         "illisibles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shipped lists back in use, so the next refresh is a whole download that puts "base" in
        // use.
        PublishLists(Shipped(1000));
        Publish("base.example/\n");
        ASSERT_NE(refresh_.RefreshLists().find("en service"), std::string::npos);
        const std::uint64_t held = ListsInUse()->origin.serial;
        Publish("base.example/\nthird.example/\n");  // a difference from an older serial too
        Publish("base.example/\nnext.example/\n");
        const ListsIndex index = ServedIndex();
        const std::string path =
            std::string("/") + kListsSiteFolder + "/" + ListsDifferenceName(held, index.serial);
        c.spoil(*this, path);
        // Hit counts grow across cases, so only the increase caused by this refresh is checked.
        const int wholeBefore = main_.Hits(BundlePath(index));

        const std::string line = refresh_.RefreshLists();

        if (c.logged != nullptr) {
            EXPECT_NE(line.find(c.logged), std::string::npos) << line;
        }
        EXPECT_NE(line.find("en service"), std::string::npos) << line;
        // Exactly one whole download after the difference was refused or missing.
        EXPECT_EQ(main_.Hits(BundlePath(index)), wholeBefore + 1);
        EXPECT_TRUE(Blocked("next.example/"));
        EXPECT_EQ(ReadAll(StoredBundle()), ReadAll(BundleFile(index)));
    }
}

TEST_F(ListsRefreshTest, TheFallbackServerIsAskedWhenTheUpdateServerIsDown) {
    UpdateServer fallback;
    Publish("new.example/\n");
    // The fallback serves the same published tree as the main server.
    for (const auto& entry : fs::recursive_directory_iterator(site_.Path())) {
        if (entry.is_regular_file()) {
            fallback.Serve("/" + entry.path().lexically_relative(site_.Path()).string(),
                           {200, ReadAll(entry.path())});
        }
    }
    // The main server is made unreachable, so only the fallback can answer.
    SetText(kUpdateServerValue, UnreachableBase());
    SetText(kUpdateServerFallbackValue, fallback.Base());
    refresh_.RefreshLists();
    EXPECT_TRUE(Blocked("new.example/"));
    EXPECT_EQ(fallback.Hits(kIndexPath), 1);
}

TEST_F(ListsRefreshTest, TheTimerRefreshesAMinuteAfterStartThenEveryConfiguredHours) {
    // Start arms the timer for the first check, kFirstCheckMs after the start.
    refresh_.Start();
    EXPECT_TRUE(refresh_.Timer()->isActive());
    EXPECT_EQ(refresh_.Timer()->interval(), ListsRefresh::kFirstCheckMs);
    Publish("new.example/\n");
    struct Case {
        int hours;
        int nextMs;
        int indexRequests;
    };
    // Zero hours turns the refresh off: no index is requested and the timer waits kOffRecheckMs;
    // two hours gives an interval of 2 × 60 × 60 × 1000 ms.
    const Case cases[] = {
        {0, ListsRefresh::kOffRecheckMs, 0},  // off: nothing asked, the setting read again later
        {2, 2 * 60 * 60 * 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        Registry registry;
        ASSERT_TRUE(registry.OpenKey(kGardalixKey, true));
        // Written before the timer fires, so the tick reads the new setting.
        registry.WriteInteger(kListsRefreshHoursValue, c.hours);
        const int before = main_.Hits(kIndexPath);
        // A zero interval makes the next event-loop pass fire the tick.
        refresh_.Timer()->start(0);
        // The event loop is pumped in 10 ms steps, for about 20 seconds at most, until the tick
        // has set the expected interval.
        for (int waited = 0; waited < 20000 && refresh_.Timer()->interval() != c.nextMs;
             waited += 10) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(refresh_.Timer()->interval(), c.nextMs);
        EXPECT_TRUE(refresh_.Timer()->isActive());
        EXPECT_EQ(main_.Hits(kIndexPath) - before, c.indexRequests);
    }
}

}  // namespace
}  // namespace gx::test
