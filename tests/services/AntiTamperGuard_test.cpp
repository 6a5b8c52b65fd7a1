// The anti-tamper guard: the cheats a player can do on their own machine are caught, and honest
// play, restarts and the operator's edits never trip it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/AdminCommands.h"
#include "app/DefaultConfig.h"
#include "backend/ChangeOutbox.h"
#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/ProtectedValue.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AdManager.h"
#include "services/AntiTamperGuard.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using engine::DocValue;
using engine::EmbeddedStore;
namespace fs = std::filesystem;

namespace {
// The directory is what carries state from one launch to the next: two games opened one after the
// other on the same one stand for a restart.
std::string FreshDir(const std::string& name) {
    return testfiles::MakeTempDir("guard-" + name);
}

// What a memory editor does: one byte of the value's storage changed behind its setter.
void PokeByte(ProtectedSlot& slot, size_t offset) {
    // ProtectedSlot is the base and the two words of the value follow it, so counting starts at
    // the end of the base: offsets 0 to 7 fall in the masked word, 8 to 15 in the check word.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&slot);
    // XOR flips one bit, so the byte differs from before whatever it held; writing a fixed value
    // might happen to change nothing.
    bytes[sizeof(ProtectedSlot) + offset] ^= 0x40;
}

int Admin(const std::string& dir, std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = app::AdminCommands::Run(args, dir, out, err);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // command's own error text is shown on failure.
    EXPECT_EQ(code, 0) << err.str();
    return code;
}

std::string File(const std::string& dir, const DocValue& doc) {
    const std::string p = dir + "/operator.json";
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the path is handed to a command. The next call for the same directory overwrites the
    // file.
    std::ofstream(p) << doc.dump();
    return p;
}

DocValue Stored(const std::string& dir, const std::string& path) {
    // Opens a store of its own on the game's file, so what it returns is what has been saved and
    // not what the running game holds in memory.
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    return store.Get(path).value.fields;
}

class Game : public testgame::TestGame {
public:
    explicit Game(const std::string& dir) : TestGame(dir) {}
    bool Started() const { return Count("version_gate") > 0; }
    void Start() {
        ASSERT_TRUE(RunUntil([&] { return Started(); }));
    }
    // One change through a transaction, run to its end.
    void Modify(ChangeList mods) {
        // Counted before the routine starts, so a transaction from an earlier change cannot be
        // taken for this one. Changes are run one at a time for the same reason.
        const int before = Count("transaction");
        engine::GameObject* gm = e().scene().Find("GameManager");
        (void)gm->GetComponent<GameManager>()->StartRoutine(
            CloudSaveSystem::Instance()->SafeModify(std::move(mods)));
        ASSERT_TRUE(RunUntil([&] { return Count("transaction") > before; }));
    }
    // Either sign counts: a finding by the regular checks or an intervention during a transaction.
    bool Tripped() const { return Count("tamper_found") + Count("tamper_intervened") > 0; }
    std::string Path() const { return "GameData/" + CloudSaveSystem::userId(); }
};

void SetGuardConfig(const std::string& dir, bool enabled) {
    // Starts from the default configuration so that the other settings keep their usual values.
    // Tests call this before the game is opened, so it is in force from the launch.
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg["TamperGuardEnabled"] = enabled;
    cfg["CheatedKeysToReport"] = DocValue::array({"TotalCurrency", "ProtectedDuringCurrency", "RecordSeal"});
    Admin(dir, {"config", "set", File(dir, cfg)});
}
} // namespace

// --- protected values -------------------------------------------------------------------------------

TEST(ProtectedValue, AnEditOfEitherWordOrAPairCopiedFromAnotherValueIsSeen) {
    ProtectedValue<int32_t> a{5}, b{7};
    EXPECT_TRUE(a.Intact());
    EXPECT_EQ(a.Get(), 5);
    PokeByte(a, 0); // the masked word
    EXPECT_FALSE(a.Intact());
    // Set() writes both words anew, so a value that was found changed is intact again after the
    // next proper write.
    a.Set(9);
    EXPECT_TRUE(a.Intact());
    PokeByte(a, 8); // the check word
    EXPECT_FALSE(a.Intact());
    // Both words of b copied over a: a valid pair, but not a's.
    std::memcpy(reinterpret_cast<unsigned char*>(&a) + sizeof(ProtectedSlot),
                reinterpret_cast<unsigned char*>(&b) + sizeof(ProtectedSlot), 16);
    // The same 16 bytes are valid in b and not in a, so the check depends on the value they belong
    // to and not on the two words alone.
    EXPECT_FALSE(a.Intact());
    // The copy constructor forms a pair for c itself, unlike the raw copy above.
    ProtectedValue<int32_t> c = b; // copies made by the game stay intact
    EXPECT_TRUE(c.Intact());
    EXPECT_EQ(c.Get(), 7);
}

// --- the stored document's seal -------------------------------------------------------------------

TEST(RecordSeal, TellsTheGamesOwnWriteFromAnEditAnotherKeyAndNoSeal) {
    const std::string dir = FreshDir("seal");
    DocValue doc = DocValue::parse(R"({"TotalCurrency": 7, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 1,
        "GuardianDetected": false, "Event": [100], "IsEventOnce": [false], "CurrentUserVersion": 3})");
    // A document without a seal has its own state, so it is not mistaken for one that was edited.
    EXPECT_EQ(AntiTamperGuard::CheckSeal(doc, dir), AntiTamperGuard::SealState::Missing);
    DocValue sealed = AntiTamperGuard::Sealed(doc, dir);
    EXPECT_EQ(AntiTamperGuard::CheckSeal(sealed, dir), AntiTamperGuard::SealState::Valid);
    // The key file exists by now, and its owner alone may read and write it. The mask leaves out
    // bits other than the permissions themselves.
    EXPECT_EQ(fs::status(dir + "/guard.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    DocValue restamped = sealed; // a new version stamp or an applied-change id is no edit
    // These two fields lie outside the seal, so they can change without a new one; a changed
    // TotalCurrency further down breaks it.
    restamped["CurrentUserVersion"] = 4;
    restamped["AppliedChanges"] = DocValue::array({"x"});
    EXPECT_EQ(AntiTamperGuard::CheckSeal(restamped, dir), AntiTamperGuard::SealState::Valid);

    DocValue edited = sealed;
    edited["TotalCurrency"] = 999999;
    EXPECT_EQ(AntiTamperGuard::CheckSeal(edited, dir), AntiTamperGuard::SealState::Broken);

    const std::string other = FreshDir("seal-other");
    // Another directory has another key, so an unchanged document moved there reads as OtherKey
    // and not as Broken.
    EXPECT_EQ(AntiTamperGuard::CheckSeal(sealed, other), AntiTamperGuard::SealState::OtherKey);
}

TEST(RecordSeal, ASealMadeFromTheRecordJustReadIsTheSealOfItsFields) {
    const std::string dir = FreshDir("seal-record");
    // Texts present and absent, a version stamp of another build: what a transaction composes.
    DocValue doc = DocValue::parse(R"({"TotalCurrency": 70, "LengthLevel": 90, "SizeLevel": 6, "RvCount": 2,
        "GuardianDetected": false, "AdNetwork": "organic", "Event": [100, 200], "IsEventOnce": [true, false],
        "CurrentUserVersion": 3, "AppliedChanges": ["a"]})");
    const CloudSaveData record(doc);
    // The record was read from this very document, and the seal made with its help must equal the
    // one made from the document alone, or the two ways would reject each other's work.
    const DocValue fromRecord = AntiTamperGuard::Sealed(doc, record, dir);
    EXPECT_EQ(fromRecord, AntiTamperGuard::Sealed(doc, dir));
    EXPECT_EQ(AntiTamperGuard::CheckSeal(fromRecord, dir, &record), AntiTamperGuard::SealState::Valid);
    DocValue edited = fromRecord;
    edited["TotalCurrency"] = 71;
    // Read again from the edited document, so that record and document agree and the seal is the
    // one thing that doesn't fit.
    const CloudSaveData editedRecord(edited);
    EXPECT_EQ(AntiTamperGuard::CheckSeal(edited, dir, &editedRecord), AntiTamperGuard::SealState::Broken);
}

// --- honest play never trips the guard ------------------------------------------------------------

TEST(GuardHonest, SessionsRestartsAndOperatorEditsDoNotTripIt) {
    const std::string dir = FreshDir("honest");
    SetGuardConfig(dir, true);
    std::string path;
    {
        Game g(dir);
        g.Start();
        path = g.Path();
        // The numbers are added to what is stored and don't replace it: these three changes bring
        // the total up by 100, then by 40, then down by 20, for 120 in all.
        g.Modify({{"TotalCurrency", 100}});
        g.Modify({{"RvCount", 1}, {"TotalCurrency", 40}});
        g.Modify({{"TotalCurrency", -20}, {"LengthLevel", 10}}); // a milestone fires
        g.RunFrames(200);                                        // the routine's checks
        EXPECT_FALSE(g.Tripped());
    }
    {
        // The first game went out of scope with its block, so the directory is free for this
        // launch.
        Game g(dir); // a restart
        g.Start();
        g.Modify({{"TotalCurrency", 1}});
        // The operator edits the record while the game runs, then clears nothing (no mark yet).
        DocValue doc = Stored(dir, path);
        // The running game still holds the old total in memory. The next change has to build on
        // the operator's 5000, which gives 5001, without taking the difference for a cheat.
        doc["TotalCurrency"] = 5000;
        Admin(dir, {"player", "set", CloudSaveSystem::userId(), File(dir, doc)});
        g.Modify({{"TotalCurrency", 1}});
        g.RunFrames(200);
        EXPECT_FALSE(g.Tripped());
        EXPECT_EQ(Stored(dir, path)["TotalCurrency"], 5001);
        EXPECT_FALSE(CloudSaveSystem::cloudSaveData->GuardianDetected);
    }
}

TEST(GuardHonest, AChangeLeftInTheOutboxIsReplayedAtTheNextLaunchWithoutTrippingIt) {
    const std::string dir = FreshDir("outbox");
    SetGuardConfig(dir, true);
    std::string path;
    int32_t coins = 0;
    {
        Game g(dir);
        g.Start();
        g.Modify({{"TotalCurrency", 5}});
        path = g.Path();
        coins = CloudSaveSystem::cloudSaveData->TotalCurrency;
    }
    // Earned by the last launch and not yet saved when it ended.
    ChangeOutbox::Entry e;
    e.id = ChangeOutbox::RandomId();
    // Cuts off "GameData/" so that the plain user id is left, as an entry names the user and not
    // the path.
    e.user = path.substr(std::string("GameData/").size());
    e.changes = {{"TotalCurrency", 30}};
    fs::create_directories(dir + "/outbox");
    // The file is named after the entry's id and lies where the next launch looks for changes left
    // behind.
    std::ofstream(dir + "/outbox/" + e.id + ".json") << ChangeOutbox::Serialize(e);

    Game g(dir);
    g.Start();
    // The test starts no change of its own after this launch, so the single transaction is the
    // replay.
    ASSERT_TRUE(g.RunUntil([&] { return g.Count("transaction") == 1; }));
    g.RunFrames(120);
    EXPECT_FALSE(g.Tripped());
    // Added once to what the first launch had saved: 5 coins would become 35.
    EXPECT_EQ(Stored(dir, path)["TotalCurrency"], coins + 30);
}

// --- each cheat is caught -------------------------------------------------------------------------

struct CheatCase {
    // Serves as the directory's name as well as the case's.
    const char* name;
    // Where the change is made: in a protected value, in the record held in memory, or in the
    // store's file.
    const char* cheat; // "value", "record", "store"
    bool enabled;      // TamperGuardEnabled
    // Left empty for the switched-off case, which returns before it is read.
    const char* key;   // the key named as changed
};
using casename::PrintTo;

class GuardCheat : public ::testing::TestWithParam<CheatCase> {};

// Each case saves 100, makes its change behind the game's back, and then sends an honest 10
// through a transaction, which is where the guard steps in.
TEST_P(GuardCheat, IsUndoneMarkedReportedAndShownOrIgnoredWhenSwitchedOff) {
    const CheatCase& c = GetParam();
    const std::string dir = FreshDir(c.name);
    SetGuardConfig(dir, c.enabled);
    Game g(dir);
    g.Start();
    g.Modify({{"TotalCurrency", 100}});
    const DocValue before = Stored(dir, g.Path());

    // Turned into a std::string so that == compares the text and not two pointers.
    const std::string cheat = c.cheat;
    if (cheat == "value") {
        CurrencyModel::Instance()->SetProtectedDuringCurrency(30);
        // The slots are picked by address: one that lies within the CurrencyModel object is one of
        // its members, so the test needs no access to private fields. Offset 2 falls in the masked
        // word.
        ProtectedSlot::ForEach([](ProtectedSlot& s) {
            auto a = reinterpret_cast<uintptr_t>(&s),
                 b = reinterpret_cast<uintptr_t>(CurrencyModel::Instance());
            if (a >= b && a < b + sizeof(CurrencyModel)) PokeByte(s, 2);
        });
        g.RunFrames(90); // the routine finds it within about a second
        // Found by the regular checks before any change is saved; the intervention comes later,
        // with the transaction below.
        if (c.enabled) {
            EXPECT_EQ(g.Count("tamper_found"), 1);
        }
    } else if (cheat == "record") {
        // Casting const away gets round the transaction, so the store keeps the old total while
        // the copy in memory claims 999999.
        const_cast<CloudSaveData&>(*CloudSaveSystem::cloudSaveData).TotalCurrency = 999999;
    } else {
        DocValue doc = before;
        // The copy still carries the seal made for the old total, so the two no longer fit
        // together.
        doc["TotalCurrency"] = 999999;
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        ASSERT_TRUE(store.Set(g.Path(), doc, false).ok());
    }
    // An honest change that meets the tampered state. With the guard on, its 10 is dropped
    // together with the cheat.
    g.Modify({{"TotalCurrency", 10}});
    const DocValue after = Stored(dir, g.Path());
    if (!c.enabled) {
        EXPECT_FALSE(g.Tripped());
        EXPECT_FALSE(after["GuardianDetected"].get<bool>());
        return;
    }
    ASSERT_EQ(g.Count("tamper_intervened"), 1);
    const auto ev = g.OfKind("tamper_intervened")[0];
    // The whole list is compared, so naming a second, untouched key would fail as well.
    EXPECT_EQ(ev["keys"], nlohmann::json::array({c.key})) << ev.dump();
    EXPECT_EQ(ev["report"], std::string("wk_Guardian_Detected_") + c.key);
    EXPECT_TRUE(after["GuardianDetected"].get<bool>());
    // The change list was dropped and the saved progress restored.
    const int32_t want = before["TotalCurrency"].get<int32_t>();
    EXPECT_EQ(after["TotalCurrency"], want);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, want);
    EXPECT_TRUE(CloudSaveSystem::cloudSaveData->GuardianDetected);
    EXPECT_TRUE(g.Visible("DataMismatch"));
    EXPECT_TRUE(AntiTamperGuard::PenaltyDue());

    // Dealt with once: the next honest change goes in, and the operator can clear the mark.
    g.Modify({{"TotalCurrency", 10}});
    EXPECT_EQ(g.Count("tamper_intervened"), 1);
    // The same change goes through this time, so 100 becomes 110: the guard goes on working from
    // the restored state.
    EXPECT_EQ(Stored(dir, g.Path())["TotalCurrency"], want + 10);
    DocValue cleared = Stored(dir, g.Path());
    cleared["GuardianDetected"] = false;
    Admin(dir, {"player", "set", CloudSaveSystem::userId(), File(dir, cleared)});
    // The game takes over the cleared mark with its next transaction, so the checks on it come
    // after this change.
    g.Modify({{"TotalCurrency", 1}});
    EXPECT_EQ(g.Count("tamper_intervened"), 1);
    EXPECT_FALSE(CloudSaveSystem::cloudSaveData->GuardianDetected);
    EXPECT_FALSE(AntiTamperGuard::PenaltyDue());
    EXPECT_FALSE(AntiTamperGuard::PlayPenaltyAtGameOver());
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardCheat,
                         ::testing::Values(CheatCase{"RunCurrencyBytes", "value", true,
                                                     "ProtectedDuringCurrency"},
                                           CheatCase{"RecordInMemory", "record", true, "TotalCurrency"},
                                           CheatCase{"StoreFileEdited", "store", true, "TotalCurrency"},
                                           CheatCase{"SwitchedOff", "record", false, ""}),
                         casename::ByName{});

TEST(GuardPenalty, AMarkedPlayersGameOverPlaysThePenaltyVideoUnlessTheGuardIsOff) {
    // The same steps run with the guard on and off, so the switch alone accounts for the different
    // results.
    for (bool enabled : {true, false}) {
        const std::string dir = FreshDir(enabled ? "penalty-on" : "penalty-off");
        SetGuardConfig(dir, enabled);
        std::string user;
        {
            Game g(dir);
            g.Start();
            // The first launch gives the user id, and with it the path of the record edited next.
            user = CloudSaveSystem::userId();
        }
        DocValue doc = Stored(dir, "GameData/" + user);
        // Marked through the operator's command, so no cheat is needed and the penalty can be
        // tested by itself.
        doc["GuardianDetected"] = true;
        Admin(dir, {"player", "set", user, File(dir, doc)});
        Game g(dir);
        g.Start();
        EXPECT_EQ(AntiTamperGuard::PlayPenaltyAtGameOver(), enabled);
        EXPECT_EQ(g.Count("tamper_penalty"), enabled ? 1 : 0);
        if (enabled) {
            // The caller stored for the video tells that it was asked for as a penalty and not for
            // a reward.
            EXPECT_EQ(AdManager::currentCallerValue(), AdManager::Callers::Penalty);
        }
        EXPECT_FALSE(g.Tripped()); // the operator's edit itself is no finding
    }
}
