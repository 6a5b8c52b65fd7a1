// The built-in consent tool in a real engine: the flow, the dialogue's answers and the strings
// they make, what is kept across launches, and the events the app is told.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "providers/consent/BuiltInConsent.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"
#include "tests/support/TestFiles.h"

using namespace engine;

namespace {

// Fifteen characters in all: six letters, the hyphen, then eight more. Tests that need an accepted
// code share it.
constexpr const char* kCode = "PINATA-PLUNGE01";
// Well inside the 36 bits the consent string gives its times (largest value 68'719'476'735), so it
// comes back from decoding unchanged.
constexpr int64_t kFirstLaunch = 17'000'000'000; // deciseconds

// One launch of a game with the tool on its own object, a game button under where the dialogue
// appears, and every event the app would be told.
struct Launch {
    // The settings come by value, so putting the test's clock into them leaves the caller's copy
    // alone. The clock is read through the pointer at each call: a test moves time by assigning
    // its variable, which must outlive the Launch. A null clock leaves the time source of the
    // settings as it was.
    explicit Launch(const std::string& dataDir, BuiltInConsentDef def = {}, int64_t* clock = nullptr)
        : e(EngineOptions{.dataPath = dataDir}) {
        e.scene().CreateObject("EventSystem").AddComponent<EventSystem>();
        GameObject& menu = e.scene().CreateObject("Menu");
        menu.AddComponent<Canvas>().sortingOrder = 10;
        menu.AddComponent<GraphicRaycaster>();
        GameObject& play = e.scene().CreateObject("PlayButton", &menu);
        play.AddComponent<RectTransform>(Vector2{0, -850}, Vector2{760, 100}); // below the dialogue's card
        play.AddComponent<Image>();
        play.AddComponent<Button>().onClick = [this] { ++gamePresses; };
        if (clock) def.nowDeciseconds = [clock] { return *clock; };
        toolObject = &e.scene().CreateObject("ConsentTool");
        // The tool checks its settings and reads its state file while it is being added, so bad
        // settings throw from this line and GetTCString answers from here on. The pointer is
        // borrowed: after a test destroys the tool, it must not be used.
        tool = &toolObject->AddComponent<BuiltInConsent>(def);
        // The handlers hold this object's address, so a Launch has to stay where it was built.
        tool->toolLoaded += [this] { Heard("toolLoaded"); };
        tool->dialogShown += [this] { Heard("dialogShown"); };
        tool->error += [this](const std::string& text) {
            Heard("error");
            lastError = text;
        };
        // The name is added to the list but the payload replaces the previous one: the list shows
        // how often an event came, the member only its latest data.
        tool->iabVendorConsentReceived += [this](const TcfData& d) {
            Heard("iabVendorConsentReceived");
            tcf = d;
        };
        tool->nonIabVendorConsentReceived += [this](const std::string& s) {
            Heard("nonIabVendorConsentReceived");
            nonIab = s;
        };
        tool->additionalConsentReceived += [this](const std::string& s) {
            Heard("additionalConsentReceived");
            additional = s;
        };
        tool->ccpaConsentReceived += [this](const std::string& s) {
            Heard("ccpaConsentReceived");
            ccpa = s;
        };
        // Listening starts once the tool exists, so records written while it was being built do
        // not reach the list.
        e.trace().SetListener([this](const nlohmann::json& j) { traced.push_back(j); });
    }

    // Inside Launch this name means the method. After the struct the same name is an alias for the
    // vector type of the expected lists.
    void Heard(const std::string& name) { heard.push_back(name); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(1.0 / 60);
    }
    // Starts the flow and waits well past the load delay.
    void Start() {
        // Thirty frames of a sixtieth make half a second. They also deliver what the load raised,
        // so heard holds those events afterwards and tests clear it before looking at later ones.
        tool->StartConsentFlow(kCode, false);
        Frames(30);
    }
    void Press(const std::string& control) {
        // ASSERT leaves only this function, not the test that called it: after a press that did
        // not arrive, the failure is recorded and the test goes on.
        PressResult r = e.ui().PressControl(control);
        ASSERT_TRUE(r.reached) << control << ": " << r.reason;
    }
    // Presses, then lets the frame deliver what the press caused.
    void Answer(const std::vector<std::string>& controls) {
        // Drops the events of earlier steps, so a comparison after the call sees only what these
        // presses caused.
        heard.clear();
        for (const auto& c : controls)
            Press(c);
        Frames(1);
    }
    std::vector<nlohmann::json> Traced(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        // The list is const here, and the const operator[] of the JSON type requires the key to
        // exist, so each trace record has to carry "k".
        for (auto& j : traced)
            if (j["k"] == kind) out.push_back(j);
        return out;
    }
    // Keeps only lines that mention the consent tool, so other engine output cannot upset the
    // exact comparisons. A line comes out as level and text, such as "error: consent tool could
    // not start".
    std::vector<std::string> ToolLogLines() const {
        std::vector<std::string> out;
        for (auto& j : Traced("log"))
            if (j["text"].get<std::string>().find("consent tool") != std::string::npos)
                out.push_back(j["level"].get<std::string>() + ": " + j["text"].get<std::string>());
        return out;
    }
    std::string Caption(const std::string& control) {
        // The caption sits on a separate object named after the control. Find gives null for a
        // name that is not in the scene, so the screen with the control must have been built
        // first.
        return e.scene().Find(control + "_Label")->GetComponent<Text>()->text();
    }
    // Throwing makes a bad string fail the test, as ASSERT is not allowed in a function that
    // returns a value. Before the first answer the string is empty, which Decode refuses, so call
    // this only after one.
    TcString Kept() const {
        std::string error;
        auto tc = TcString::Decode(tool->GetTCString(), &error);
        if (!tc) throw std::runtime_error(error);
        return *tc;
    }

    Engine e;
    GameObject* toolObject = nullptr;
    BuiltInConsent* tool = nullptr;
    int gamePresses = 0;
    std::vector<std::string> heard;
    std::string lastError, nonIab, additional, ccpa;
    // Empty until the event has come, which tells "not delivered" apart from data with empty
    // fields.
    std::optional<TcfData> tcf;
    std::vector<nlohmann::json> traced;
};

using Heard = std::vector<std::string>;
// The order counts, since whole lists are compared. All three follow an answer in the dialogue; a
// kept string handed over at launch raises only the first.
const Heard kAnswerEvents = {"iabVendorConsentReceived", "nonIabVendorConsentReceived",
                             "additionalConsentReceived"};

std::bitset<24> Purposes(std::initializer_list<int> ids) {
    std::bitset<24> b;
    // Purpose ids start at 1 and bits at 0: Purposes({1, 3}) sets bits 0 and 2. Ids must lie in 1
    // to 24, as operator[] checks no bounds.
    for (int id : ids)
        b[id - 1] = true;
    return b;
}

// gtest builds a new fixture for each test, so directory and clock do not carry over between
// tests, while launches inside one test can share them.
class BuiltInConsentTest : public ::testing::Test {
protected:
    std::string dir = testfiles::MakeTempDir("consent");
    // Members are initialised in the order declared, so dir has to stay above this one.
    std::string statePath = dir + "/consent.json";
    int64_t now = kFirstLaunch;
};

} // namespace

TEST(ConsentSdk, PublisherCodeIsFifteenLettersAndDigitsWithOneInnerHyphen) {
    // Most refused codes have the right length, so they fail on the hyphen or on a character: no
    // hyphen, two, one at either end, an underscore, a space. Two others are 14 and 16 long. The
    // second accepted code shows that lower case passes and that the hyphen's place is not fixed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"PINATA-PLUNGE01", true},
        {"a1b2c3d-4e5f6g7", true},
        {"PINATAPLUNGE012", false},
        {"PINATA-PLUNGE-1", false},
        {"-PINATAPLUNGE01", false},
        {"PINATAPLUNGE01-", false},
        {"PINATA-PLUNGE0", false},
        {"PINATA-PLUNGE012", false},
        {"PINATA_PLUNGE01", false},
        {"PINATA PLUNGE01", false},
        {"", false},
    };
    for (const auto& [code, valid] : cases)
        EXPECT_EQ(ConsentSdk::ValidPublisherCode(code), valid) << code;
}

// A tool becomes the current one when it is added, and its going may clear that only while it
// still is the current one. Otherwise removing an old tool would leave the app with none although
// a newer one is running.
TEST_F(BuiltInConsentTest, NewestToolIsCurrentUntilItGoes) {
    Launch game(dir);
    EXPECT_EQ(ConsentSdk::Current(), game.tool);
    BuiltInConsent& second = game.e.scene().CreateObject("OtherTool").AddComponent<BuiltInConsent>();
    EXPECT_EQ(ConsentSdk::Current(), &second);
    game.e.scene().Destroy(*game.toolObject); // the older one going leaves the newer installed
    game.Frames(1);
    EXPECT_EQ(ConsentSdk::Current(), &second);
    // This time the component alone is destroyed, not its object, so uninstalling has to depend on
    // the component's end.
    game.e.scene().Destroy(second);
    game.Frames(1);
    EXPECT_EQ(ConsentSdk::Current(), nullptr);
}

TEST_F(BuiltInConsentTest, SettingsOutOfRangeAreRefusedByName) {
    // Each case spoils one setting and leaves the rest at their defaults, so the name in the
    // message can only come from that one. 4096 is one past what the string's 12-bit CmpVersion
    // can hold.
    const std::vector<std::pair<std::function<void(BuiltInConsentDef&)>, std::string>> cases = {
        {[](BuiltInConsentDef& d) { d.cmpId = 0; }, "cmpId"},
        {[](BuiltInConsentDef& d) { d.cmpVersion = 4096; }, "cmpVersion"},
        {[](BuiltInConsentDef& d) { d.vendorListVersion = -1; }, "vendorListVersion"},
        {[](BuiltInConsentDef& d) { d.language = "ENG"; }, "language"},
        {[](BuiltInConsentDef& d) { d.publisherCC = "1A"; }, "publisherCC"},
        {[](BuiltInConsentDef& d) {
             // One id beyond 16 bits spoils the list even beside a good one.
             d.vendorIds = {1, 70000};
         },
         "vendor id"},
        {[](BuiltInConsentDef& d) { d.loadDelay = -1; }, "loadDelay"},
    };
    // Built without Launch, since adding the tool is the step that has to throw.
    Engine e{EngineOptions{.dataPath = dir}};
    for (const auto& [set, setting] : cases) {
        BuiltInConsentDef def;
        set(def);
        try {
            e.scene().CreateObject("ConsentTool").AddComponent<BuiltInConsent>(def);
            // Reached only when nothing was thrown. ADD_FAILURE records it and lets the remaining
            // cases run.
            ADD_FAILURE() << setting << " accepted";
        } catch (const std::invalid_argument& ex) {
            EXPECT_NE(std::string(ex.what()).find(setting), std::string::npos) << ex.what();
        }
    }
}

TEST_F(BuiltInConsentTest, FirstStartShowsTheDialogueOverTheRunningGame) {
    Launch game(dir);
    game.tool->StartConsentFlow(kCode, true);
    // Five frames are about 0.08 seconds, short of the load delay; the 25 that follow bring the
    // total to half a second.
    game.Frames(5);
    EXPECT_TRUE(game.heard.empty()) << "loads only after its delay";
    EXPECT_EQ(game.e.scene().Find("Consent_Dialog"), nullptr) << "nothing is built before it is needed";
    game.Frames(25);
    EXPECT_EQ(game.heard, (Heard{"toolLoaded", "dialogShown"}));
    EXPECT_EQ(game.tool->screen(), "dialog");
    EXPECT_EQ(game.tool->GetTCString(), "");
    // Probed, not pressed: a press would answer or change the screen, and the next control would
    // no longer be there to reach.
    for (const char* control : {"Consent_AcceptAll", "Consent_RejectAll", "Consent_Manage"})
        EXPECT_TRUE(game.e.ui().ProbeControl(control).reached) << control;
    for (int p = 1; p <= BuiltInConsent::kPurposeCount; ++p)
        EXPECT_NE(game.e.scene()
                      .Find("Consent_PurposeList")
                      ->GetComponent<Text>()
                      ->text()
                      .find(BuiltInConsent::PurposeName(p)),
                  std::string::npos);

    // Calls PressControl directly because this press has to fail, while the Press helper asserts
    // that it arrives. The button lies off the card, so it is the backdrop that must stop it.
    PressResult covered = game.e.ui().PressControl("PlayButton");
    EXPECT_FALSE(covered.reached);
    EXPECT_EQ(covered.reason, "covered by Consent_Backdrop");
    EXPECT_EQ(game.gamePresses, 0);
    EXPECT_EQ(Time::timeScale(), 1.0f) << "the game runs on under the dialogue";

    EXPECT_EQ(game.Traced("consent_start").at(0)["tracking"], true);
    EXPECT_EQ(game.Traced("consent_loaded").size(), 1u);
    EXPECT_EQ(game.Traced("consent_shown").at(0)["screen"], "dialog");
}

TEST_F(BuiltInConsentTest, EachAnswerMakesAStringOfExactlyThatChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> presses;
        std::bitset<24> purposes, li;
        std::set<int> vendors, vendorLi;
        // 1 when the answer was given on the first screen, 2 when it was saved from the options.
        int screen;
        const char* choice;
    };
    const std::set<int> all = {4, 9, 10};
    // Vendors follow from the purposes. Consent to 1 and 3 lists them all, while consent to 4
    // without purpose 1, storage, lists none. For legitimate interest they stay listed while one
    // such purpose is left on, as after the single objection to 7, and vanish once all six are
    // off.
    const std::vector<Case> cases = {
        {"accept all",
         {"Consent_AcceptAll"},
         Purposes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         Purposes({2, 7, 8, 9, 10, 11}),
         all,
         all,
         1,
         "accept_all"},
        {"reject all", {"Consent_RejectAll"}, {}, {}, {}, {}, 1, "reject_all"},
        {"saved untouched: only legitimate interest",
         {"Consent_Manage", "Consent_Save"},
         {},
         Purposes({2, 7, 8, 9, 10, 11}),
         {},
         all,
         2,
         "custom"},
        {"storage and one purpose, one objection",
         {"Consent_Manage", "Consent_Purpose_1", "Consent_Purpose_3", "Consent_LI_7", "Consent_Save"},
         Purposes({1, 3}),
         Purposes({2, 8, 9, 10, 11}),
         all,
         all,
         2,
         "custom"},
        {"consent without storage, every objection",
         {"Consent_Manage", "Consent_Purpose_4", "Consent_LI_2", "Consent_LI_7", "Consent_LI_8",
          "Consent_LI_9", "Consent_LI_10", "Consent_LI_11", "Consent_Save"},
         Purposes({4}),
         {},
         {},
         {},
         2,
         "custom"},
        {"toggled twice is unchanged",
         {"Consent_Manage", "Consent_Purpose_1", "Consent_Purpose_1", "Consent_LI_2", "Consent_LI_2",
          "Consent_Save"},
         {},
         Purposes({2, 7, 8, 9, 10, 11}),
         {},
         all,
         2,
         "custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a shared directory the string kept by one case would be handed over in the next,
        // and no dialogue would appear to press.
        const std::string caseDir = testfiles::MakeTempDir("consent-answer");
        BuiltInConsentDef def;
        // Ids given out of order must yield the same set, and the lower-case language below has to
        // come out as "DE", because the string holds only A to Z.
        def.vendorIds = {10, 4, 9};
        def.cmpId = 77;
        def.language = "de";
        Launch game(caseDir, def, &now);
        game.Start();
        game.Answer(c.presses);
        EXPECT_EQ(game.heard, kAnswerEvents);
        EXPECT_EQ(game.tool->screen(), "");
        // The screens are hidden after an answer, not removed: Find still returns the object.
        EXPECT_FALSE(game.e.scene().Find("Consent_UI")->activeSelf());

        const TcString tc = game.Kept();
        EXPECT_EQ(tc.purposesConsent, c.purposes);
        EXPECT_EQ(tc.purposesLITransparency, c.li);
        EXPECT_EQ(tc.vendorConsents, c.vendors);
        EXPECT_EQ(tc.vendorLegitimateInterests, c.vendorLi);
        EXPECT_EQ(tc.consentScreen, c.screen);
        EXPECT_TRUE(tc.specialFeatureOptIns.none());
        EXPECT_EQ(tc.cmpId, 77);
        EXPECT_EQ(tc.consentLanguage, "DE");
        // On a first answer both times are equal; only a later change pulls them apart.
        EXPECT_EQ(tc.created, kFirstLaunch);
        EXPECT_EQ(tc.lastUpdated, kFirstLaunch);
        EXPECT_EQ(tc.tcfPolicyVersion, 4);
        EXPECT_TRUE(tc.isServiceSpecific);

        ASSERT_TRUE(game.tcf);
        EXPECT_EQ(game.tcf->tcString, game.tool->GetTCString());
        EXPECT_EQ(game.tcf->cmpSdkId, 77);
        // One character for each of the tool's eleven purposes, not for the 24 bits the string
        // itself reserves.
        EXPECT_EQ(game.tcf->purposeConsents.size(), 11u);
        EXPECT_EQ(game.tcf->purposeConsents[0] == '1', c.purposes[0]);
        // One character per vendor id up to the highest: ids 4, 9 and 10 give ten characters with
        // ones in places 4, 9 and 10. Without vendors it is empty, not a row of zeros.
        EXPECT_EQ(game.tcf->vendorConsents, c.vendors.empty() ? "" : "0001000011");
        // This and the next value do not depend on the choice: accepting and rejecting give the
        // same.
        EXPECT_EQ(game.nonIab, "{}");
        EXPECT_EQ(game.additional, "1~");
        const auto answers = game.Traced("consent_answer");
        // One record per saved answer; the toggles pressed on the way add none.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["choice"], c.choice);
        EXPECT_EQ(answers[0]["tcString"], game.tool->GetTCString());
    }
}

TEST_F(BuiltInConsentTest, TogglesShowTheirStateAndLegitimateInterestStartsOn) {
    Launch game(dir);
    game.Start();
    game.Press("Consent_Manage");
    EXPECT_EQ(game.tool->screen(), "options");
    // The last record is the one to look at, since opening the first screen has already traced
    // "dialog".
    EXPECT_EQ(game.Traced("consent_shown").back()["screen"], "options");
    EXPECT_EQ(game.Caption("Consent_Purpose_1"), "OFF");
    EXPECT_EQ(game.Caption("Consent_LI_2"), "ON");
    EXPECT_EQ(game.e.scene().Find("Consent_LI_3"), nullptr) << "purpose 3 cannot rest on legitimate interest";
    // No frame runs between these presses and the checks, so a toggle has to redraw its caption at
    // once.
    game.Press("Consent_Purpose_1");
    game.Press("Consent_LI_2");
    EXPECT_EQ(game.Caption("Consent_Purpose_1"), "ON");
    EXPECT_EQ(game.Caption("Consent_LI_2"), "OFF");
    // The two toggles are now in opposite states, so equal colours would mean that colour does not
    // show the state.
    EXPECT_NE(game.e.scene().Find("Consent_Purpose_1")->GetComponent<Image>()->color,
              game.e.scene().Find("Consent_LI_2")->GetComponent<Image>()->color);
}

TEST_F(BuiltInConsentTest, KeptStringIsHandedOverAtTheNextLaunchWithoutAskingAgain) {
    std::string first;
    {
        // The inner scope ends the first engine before the next one starts, so the later launches
        // can know the choice only from the file.
        Launch game(dir, {}, &now);
        game.Start();
        game.Answer({"Consent_AcceptAll"});
        first = game.tool->GetTCString();
    }
    struct Case {
        const char* name;
        std::function<void(BuiltInConsentDef&)> set;
        bool asksAgain;
    };
    const std::vector<Case> cases = {
        {"same tool and list", [](BuiltInConsentDef&) {}, false},
        {"a newer vendor list", [](BuiltInConsentDef& d) { d.vendorListVersion = 151; }, true},
        {"another tool", [](BuiltInConsentDef& d) { d.cmpId = 301; }, true},
    };
    // No case answers the dialogue, so the file stays as the first launch left it and the cases
    // can share the directory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltInConsentDef def;
        c.set(def);
        Launch game(dir, def, &now);
        // Available before the flow starts, even where the tool is about to ask again: the old
        // string stays in force until a new answer.
        EXPECT_EQ(game.tool->GetTCString(), first);
        game.Start();
        if (c.asksAgain) {
            EXPECT_EQ(game.heard, (Heard{"toolLoaded", "dialogShown"}));
            EXPECT_EQ(game.tool->screen(), "dialog");
        } else {
            EXPECT_EQ(game.heard, (Heard{"toolLoaded", "iabVendorConsentReceived"}));
            ASSERT_TRUE(game.tcf);
            EXPECT_EQ(game.tcf->tcString, first);
            EXPECT_EQ(game.tcf->purposeConsents, "11111111111");
            // Places 2 and 7 to 11 are set, the purposes that can rest on legitimate interest.
            EXPECT_EQ(game.tcf->purposeLegitimateInterests, "01000011111");
            EXPECT_EQ(game.tcf->vendorConsents, "111");
            EXPECT_EQ(game.tool->screen(), "");
            EXPECT_TRUE(game.Traced("consent_shown").empty());
        }
    }
}

TEST_F(BuiltInConsentTest, ForcedDialogueStartsFromTheKeptChoiceAndAChangeKeepsCreated) {
    Launch game(dir, {}, &now);
    game.Start();
    // Leaves purposes 1 and 3 on and legitimate interest 7 off, a mix that differs from the
    // starting state of the toggles and so shows below whether it was restored.
    game.Answer({"Consent_Manage", "Consent_Purpose_1", "Consent_Purpose_3", "Consent_LI_7", "Consent_Save"});
    const std::string before = game.tool->GetTCString();

    // The tool reads this variable through the pointer it was given, so the running launch sees
    // the new time.
    now = kFirstLaunch + 36'000; // an hour later
    game.heard.clear();
    game.tool->ForceDisplayUI();
    game.Frames(1);
    EXPECT_EQ(game.heard, Heard{"dialogShown"});
    game.Press("Consent_Manage");
    EXPECT_EQ(game.Caption("Consent_Purpose_1"), "ON");
    EXPECT_EQ(game.Caption("Consent_Purpose_3"), "ON");
    EXPECT_EQ(game.Caption("Consent_Purpose_4"), "OFF");
    EXPECT_EQ(game.Caption("Consent_LI_7"), "OFF");
    EXPECT_EQ(game.Caption("Consent_LI_8"), "ON");

    // Purpose 3 was restored as on, so one press turns it off and leaves purpose 1 alone.
    game.Answer({"Consent_Purpose_3", "Consent_Save"});
    EXPECT_EQ(game.heard, kAnswerEvents);
    const TcString tc = game.Kept();
    EXPECT_NE(game.tool->GetTCString(), before);
    EXPECT_EQ(tc.purposesConsent, Purposes({1}));
    // A change moves only the second time; the first keeps telling when consent was first given.
    EXPECT_EQ(tc.created, kFirstLaunch);
    EXPECT_EQ(tc.lastUpdated, kFirstLaunch + 36'000);
    const auto state = nlohmann::json::parse(testfiles::ReadAll(statePath));
    EXPECT_EQ(state["tcString"], game.tool->GetTCString());
    EXPECT_EQ(state["choice"], "custom");
}

TEST_F(BuiltInConsentTest, RefusedStartRaisesOnlyTheError) {
    struct Case {
        const char* name;
        std::string code;
        bool failToStart;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"malformed code", "PINATA", false,
         "consent tool: publisher code must be 15 characters: letters and digits with one hyphen"},
        {"code with two hyphens", "PINATA-PLUNGE-1", false,
         "consent tool: publisher code must be 15 characters: letters and digits with one hyphen"},
        {"tool that cannot start", kCode, true, "consent tool could not start"},
    };
    // A refused start keeps no string, so the cases can share one directory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltInConsentDef def;
        def.failToStart = c.failToStart;
        Launch game(dir, def);
        game.tool->StartConsentFlow(c.code, false);
        EXPECT_TRUE(game.heard.empty()) << "never inside the call";
        // Twice the wait of Start, so a load going ahead despite the refusal would show up in the
        // list.
        game.Frames(60);
        EXPECT_EQ(game.heard, Heard{"error"});
        EXPECT_EQ(game.lastError, c.message);
        EXPECT_EQ(game.ToolLogLines(), std::vector<std::string>{"error: " + c.message});
        EXPECT_EQ(game.Traced("consent_error").at(0)["reason"], c.message);
        EXPECT_EQ(game.tool->screen(), "");
        EXPECT_FALSE(game.tool->loaded());
    }
}

TEST_F(BuiltInConsentTest, SecondStartOnlyWarns) {
    Launch game(dir);
    game.Start();
    game.heard.clear();
    game.tool->StartConsentFlow(kCode, false);
    // Long enough for a second load to finish, had the call begun one.
    game.Frames(30);
    EXPECT_TRUE(game.heard.empty());
    EXPECT_EQ(game.Traced("consent_start").size(), 1u);
    ASSERT_EQ(game.ToolLogLines().size(), 1u);
    // rfind with position 0 can match only at the beginning, so this checks the prefix and leaves
    // the wording free.
    EXPECT_EQ(game.ToolLogLines()[0].rfind("warning: ", 0), 0u);
}

TEST_F(BuiltInConsentTest, LogLevelGovernsTheToolsOwnLines) {
    const std::string error =
        "consent tool: publisher code must be 15 characters: letters and digits with one hyphen";
    // Debug adds its info line after the error line; the error line itself is the same as under
    // Errors.
    const std::vector<std::pair<ConsentLogLevel, std::vector<std::string>>> cases = {
        {ConsentLogLevel::None, {}},
        {ConsentLogLevel::Errors, {"error: " + error}},
        {ConsentLogLevel::Debug, {"error: " + error, "info: consent tool: error " + error}},
    };
    for (const auto& [level, lines] : cases) {
        SCOPED_TRACE(int(level));
        Launch game(dir);
        game.tool->SetLogLevel(level);
        game.tool->StartConsentFlow("bad", false);
        // One frame suffices, as a refused start does not wait for the load delay.
        game.Frames(1);
        EXPECT_EQ(game.ToolLogLines(), lines);
        EXPECT_EQ(game.heard, Heard{"error"}) << "the level changes the lines, not the events";
    }
}

TEST_F(BuiltInConsentTest, DamagedStateFileIsKeptAsideAndConsentAskedAgain) {
    // The damage goes from broken syntax to well-formed JSON with unusable contents. In the last
    // case the consent string is merely empty, so the bad privacy string alone has to condemn the
    // file.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"tcString\": \"CQ"},
        {"not an object", "[1, 2]"},
        {"string of another type", "{\"tcString\": 12}"},
        {"undecodable string", "{\"tcString\": \"DAAAAAAAAAAAAAAAAAAA\"}"},
        {"bad US privacy string", "{\"tcString\": \"\", \"usPrivacy\": \"yes\"}"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string caseDir = testfiles::MakeTempDir("consent-damaged");
        // Has to be written before the Launch, because the tool reads it while being added.
        testfiles::WriteRaw(caseDir + "/consent.json", bytes);
        Launch game(caseDir);
        EXPECT_EQ(game.tool->GetTCString(), "");
        // The exact listing shows that the file was renamed, not copied, and that no new one is
        // written before an answer.
        EXPECT_EQ(testfiles::Listing(caseDir), std::vector<std::string>{"consent.json.corrupt"});
        EXPECT_EQ(testfiles::ReadAll(caseDir + "/consent.json.corrupt"), bytes);
        game.Start();
        EXPECT_EQ(game.heard, (Heard{"toolLoaded", "dialogShown"}));
        game.Answer({"Consent_RejectAll"});
        EXPECT_NE(game.tool->GetTCString(), "");
        EXPECT_EQ(testfiles::ReadAll(caseDir + "/consent.json.corrupt"), bytes);
    }
}

TEST_F(BuiltInConsentTest, EarlierDamagedCopyIsNotOverwritten) {
    // With the first name taken, the newer damaged file gets a number added, and both contents
    // survive.
    testfiles::WriteRaw(dir + "/consent.json.corrupt", "first");
    testfiles::WriteRaw(dir + "/consent.json", "second");
    Launch game(dir);
    EXPECT_EQ(game.tool->GetTCString(), "");
    EXPECT_EQ(testfiles::ReadAll(dir + "/consent.json.corrupt"), "first");
    EXPECT_EQ(testfiles::ReadAll(dir + "/consent.json.corrupt.1"), "second");
}

TEST_F(BuiltInConsentTest, DoNotSellScreenKeepsTheUsPrivacyString) {
    {
        Launch game(dir);
        game.Start();
        game.Answer({"Consent_AcceptAll"});
        game.tool->ShowCCPA();
        EXPECT_EQ(game.tool->screen(), "ccpa");
        EXPECT_EQ(game.Caption("Consent_DoNotSell"), "Do not sell or share my personal information: OFF");
        // The toggle starts off, so one press turns it on; the string is made only on confirming.
        game.Answer({"Consent_DoNotSell", "Consent_CCPAConfirm"});
        EXPECT_EQ(game.heard, Heard{"ccpaConsentReceived"});
        // Version 1, notice given, opted out, and not under the LSPA. Only the third letter
        // follows the toggle, so switching it off later gives "1YNN".
        EXPECT_EQ(game.ccpa, "1YYN");
        EXPECT_EQ(game.tool->screen(), "");
        EXPECT_EQ(game.Traced("consent_ccpa").at(0)["usPrivacy"], "1YYN");
    }
    Launch game(dir);
    EXPECT_EQ(game.tool->usPrivacy(), "1YYN");
    EXPECT_NE(game.tool->GetTCString(), "") << "the consent string is kept beside it";
    game.Start();
    game.tool->ShowCCPA();
    EXPECT_EQ(game.Caption("Consent_DoNotSell"), "Do not sell or share my personal information: ON");
    game.Answer({"Consent_DoNotSell", "Consent_CCPAConfirm"});
    EXPECT_EQ(game.ccpa, "1YNN");
    EXPECT_EQ(nlohmann::json::parse(testfiles::ReadAll(statePath))["usPrivacy"], "1YNN");
}

TEST_F(BuiltInConsentTest, EventCausedDuringDeliveryWaitsForTheNextFrame) {
    {
        // This launch leaves a kept string behind, so the next one would not open the dialogue by
        // itself and dialogShown can come only from the handler's call.
        Launch game(dir);
        game.Start();
        game.Answer({"Consent_AcceptAll"});
    }
    Launch game(dir);
    std::vector<int64_t> frames;
    game.tool->toolLoaded += [&] {
        frames.push_back(Time::frameCount());
        game.tool->ForceDisplayUI();
    };
    game.tool->dialogShown += [&] { frames.push_back(Time::frameCount()); };
    game.Start();
    // The event that was already queued comes before the one the handler caused.
    EXPECT_EQ(game.heard, (Heard{"toolLoaded", "iabVendorConsentReceived", "dialogShown"}));
    ASSERT_EQ(frames.size(), 2u);
    // Exactly one frame later: delivering in the same frame would let a handler that keeps causing
    // events hold up the frame.
    EXPECT_EQ(frames[1], frames[0] + 1);
}

TEST_F(BuiltInConsentTest, NothingIsDeliveredOnceTheToolIsDestroyed) {
    struct Case {
        const char* name;
        bool destroyInHandler; // else before the frame that would deliver
        Heard heard;
    };
    const std::vector<Case> cases = {
        {"destroyed before delivery", false, {}},
        {"destroyed by a handler", true, {"iabVendorConsentReceived"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch game(testfiles::MakeTempDir("consent-destroyed"));
        game.Start();
        // Added after the handler of Launch, so the event is on the list before the tool goes. The
        // other two events of the answer are still waiting then and must be dropped.
        game.tool->iabVendorConsentReceived += [&](const TcfData&) {
            if (c.destroyInHandler) game.e.scene().Destroy(*game.toolObject);
        };
        game.heard.clear();
        // Press and not Answer, which would run a frame and deliver the events before the tool
        // could be destroyed.
        game.Press("Consent_AcceptAll");
        if (!c.destroyInHandler) game.e.scene().Destroy(*game.toolObject);
        game.Frames(3);
        EXPECT_EQ(game.heard, c.heard);
        EXPECT_EQ(ConsentSdk::Current(), nullptr);
        // Unlike after an answer, where the screens are only hidden, they must leave the scene
        // with the tool.
        EXPECT_EQ(game.e.scene().Find("Consent_UI"), nullptr);
    }
}
