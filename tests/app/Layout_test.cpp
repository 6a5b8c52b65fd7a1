// Every screen and dialog of the assembled game, laid out at a small, a middle and a large window:
// no label's box leaves its parent's, no rendered text leaves its label's box, and no text lies over
// a button or an icon it does not belong to.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/GameManager.h"
#include "platform/engine/Engine.h"
#include "platform/render/FontCache.h"
#include "platform/render/TextLayout.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// One window to lay the game out in, in pixels; name becomes the case's suffix.
struct WindowSize {
    const char* name;
    int w, h;
};
using casename::PrintTo;

bool Inside(const Rect& inner, const Rect& outer, float slack = 0.5f) {
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
           inner.x + inner.width <= outer.x + outer.width + slack &&
           inner.y + inner.height <= outer.y + outer.height + slack;
}

// Both axes must overlap by more than a pixel. With a from 0 to 10, a b that starts at 9 gives 10
// < 10 and passes as contact, while one that starts at 8 gives 9 < 10 and overlaps on that axis.
bool Overlap(const Rect& a, const Rect& b) {
    // A pixel of contact is not an overlap.
    return a.x + 1 < b.x + b.width && b.x + 1 < a.x + a.width && a.y + 1 < b.y + b.height &&
           b.y + 1 < a.y + a.height;
}

// An object counts as its own ancestor, since the walk starts at the object itself. A null start
// gives false.
bool IsAncestor(const GameObject* maybe, const GameObject* of) {
    for (const GameObject* o = of; o; o = o->parent())
        if (o == maybe) return true;
    return false;
}

// Written as (x,y widthxheight), for the failure messages.
std::string Str(const Rect& r) {
    std::ostringstream s;
    s << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
    return s.str();
}

// What is wrong with the visible canvases, one line per fault.
std::vector<std::string> Faults(FontCache& fonts, Engine& e) {
    std::vector<std::string> out;
    // The sizes come from the engine, so a caller that wants another window must call
    // SetScreenSize first.
    const float w = float(e.screenWidth()), h = float(e.screenHeight());
    for (Canvas* canvas : Canvas::InDrawOrder(e.scene())) {
        const std::vector<UiElement> els = canvas->Elements(w, h);
        for (const UiElement& el : els) {
            auto* text = dynamic_cast<Text*>(el.graphic);
            // Labels that show nothing are left out: an empty text or a fully transparent one
            // cannot be seen to leave its box.
            if (!text || text->text().empty() || el.alpha <= 0) continue;
            const std::string name = el.object->name();
            // The label's box inside its parent's.
            const GameObject* parent = el.object->parent();
            // A label at the root has no parent box and is measured against the canvas's whole
            // area.
            const Rect parentRect =
                parent ? RectTransform::BoxOf(*parent, w, h).rect() : Canvas::Area(w, h).rect();
            if (!Inside(el.box.rect(), parentRect))
                out.push_back(name + ": box " + Str(el.box.rect()) + " leaves its parent " + Str(parentRect));
            // The box being inside its parent says nothing of the words: a long number may still
            // need more room than its own box gives, so the text is really laid out and asked
            // whether it fits.
            const LaidText laid = TextLayout::Lay(fonts, *text, el.box);
            if (!laid.fits)
                out.push_back(name + ": text " + Str(laid.rect) + " at " + std::to_string(laid.pixelSize) +
                              " px leaves its box " + Str(el.box.rect()));
            // Over a button or an icon of the same canvas that is not its own.
            for (const UiElement& other : els) {
                // A button above the label in the tree is the label's own, and its caption is
                // meant to lie on it. Invisible elements cover nothing.
                if (other.object == el.object || IsAncestor(other.object, el.object) || other.alpha <= 0)
                    continue;
                const bool button = other.object->GetComponent<Button>() != nullptr;
                const std::string& on = other.object->name();
                // Icons are known by their name alone: Button_Sound_Icon counts, a name that is
                // just _Icon does not. An icon named otherwise would go unchecked here.
                const bool icon = on.size() > 5 && on.compare(on.size() - 5, 5, "_Icon") == 0;
                if (!button && !icon) continue;
                // A button placed below the label in the tree belongs to it as well.
                if (button && IsAncestor(el.object, other.object)) continue;
                // The laid text is compared, not the label's box, so a wide box may reach over a
                // button as long as its words stay clear.
                if (Overlap(laid.rect, other.box.rect()))
                    out.push_back(name + ": text " + Str(laid.rect) + " lies over " + on + " " +
                                  Str(other.box.rect()));
            }
        }
    }
    return out;
}

// The order of the bases matters: TempDir is built before TestGame, which needs its path, and is
// destroyed after it, so the folder exists for the game's whole life.
class Layout : public ::testing::TestWithParam<WindowSize>,
               protected testfiles::TempDir,
               public testgame::TestGame {
protected:
    Layout() : TempDir("layout"), TestGame(path) {}

    // Switches objects off first and then on, and leaves everything unnamed as it was, so each
    // call builds on the screen before it. A missing name in off is passed over; one in on is a
    // failure, but the ASSERT leaves just this method and the test goes on.
    void Show(std::initializer_list<const char*> on, std::initializer_list<const char*> off = {}) {
        for (const char* n : off)
            if (GameObject* o = Obj(n)) o->SetActive(false);
        for (const char* n : on) {
            GameObject* o = Obj(n);
            ASSERT_NE(o, nullptr) << n;
            o->SetActive(true);
        }
    }
    // Sets the window size before measuring, as Faults reads it from the engine. Each fault is
    // added without stopping, so one run reports the faults of every state it reaches.
    void Expect(const std::string& state) {
        e().SetScreenSize(GetParam().w, GetParam().h);
        for (const std::string& f : Faults(fonts, e()))
            ADD_FAILURE() << state << " at " << GetParam().w << "x" << GetParam().h << ": " << f;
    }
    // Changes the text directly, so the layout is tried with values that would take long play to
    // reach. The ASSERT keeps a missing label from being dereferenced.
    void SetLabel(const char* name, const char* text) {
        ASSERT_NE(Obj(name), nullptr) << name;
        Obj(name)->GetComponent<Text>()->SetText(text);
    }

    FontCache fonts;
};

TEST_P(Layout, EveryScreenAndDialogKeepsItsTextInsideItsBoxesAndOffOtherControls) {
    // Measured before any frame is run by the test, while the connection screen is still the one
    // showing.
    Expect("connection");
    GameManager::Instance()->ShowConnectionRetrying(true);
    Expect("no connection");
    GameManager::Instance()->ShowConnectionRetrying(false);
    // The consent dialog comes up during the frames RunUntil runs; pressing before it is ready
    // would reach nothing.
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_AcceptAll"); }));
    Expect("consent dialog");
    Press("Consent_Manage");
    Expect("consent options");
    Press("Consent_Back");
    Expect("consent dialog after back");
    Press("Consent_AcceptAll");
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Start"); }));
    // Numbers as wide as a long career makes them.
    SetLabel("Label_TotalCurrency", "1,234,567,890");
    SetLabel("Label_LengthCost", "12,345,678");
    SetLabel("Label_SizeCost", "12,345,678");
    SetLabel("Label_LengthLevel", "1,230");
    Expect("menu");
    // Up to the settings' close the dialogs are opened by their own buttons, so each must be
    // closed again before the next can be reached.
    Press("Button_Settings");
    Expect("settings");
    Press("Button_PrivacyChoices");
    Expect("privacy choices from settings");
    Press("Consent_Close");
    Press("Button_DoNotSell");
    Expect("do not sell");
    Press("Consent_CCPAClose");
    Press("Button_CloseSettings");
    // From here on the screens are switched by hand, since an error, a revive or a data mismatch
    // would each need its own course of play. The menu stays on under the error, the manual and
    // the next notice.
    Show({"Error"});
    Expect("error");
    Show({"Manual"}, {"Error"});
    Expect("manual");
    Show({"WithoutEnemies"}, {"Manual"});
    Expect("without enemies");
    Show({"Gameplay"}, {"WithoutEnemies", "Menu"});
    SetLabel("Label_CurrentHeight", "1,234");
    SetLabel("Label_RemainingCapacity", "123");
    SetLabel("Label_DuringEarned", "123,456");
    Expect("run");
    // The run stays active under the offer, as Gameplay is not switched off until the game-over
    // screen.
    Show({"Revive", "Label_NoVideo"});
    Expect("revive");
    Show({"GameOver", "Button_Triple", "Label_GameOverNoVideo"}, {"Revive", "Gameplay"});
    SetLabel("Label_GameOverEarned", "1234567");
    Expect("game over with the triple");
    // The triple offer gives way to the plain button, while the label about the missing video
    // stays on.
    Show({"Button_BackToMenu"}, {"Button_Triple"});
    Expect("game over");
    Show({"SyncOverlay"}, {"GameOver"});
    Expect("sync overlay");
    Show({"Connection", "Label_ConnectionProblem"}, {"SyncOverlay"});
    // A long path offers few places to break a line, which makes this a harder case for the box
    // than ordinary words of the same length.
    SetLabel(
        "Label_ConnectionProblem",
        "The saved game cannot be used: the store /home/player/.local/share/com.pinatastudio.pinataplunge/"
        "backend.sqlite3 is damaged; it was left as it is");
    Expect("connection problem");
    // The connection screen is left on beneath. Faults compares a text with the elements of its
    // own canvas, so the screens of two canvases are not held against each other.
    Show({"RequestUserToUpdateApplication", "Label_UpdateWhere"});
    SetLabel("Label_UpdateWhere",
             "No browser could be opened. Get the new version at:\n"
             "https://store.pinatastudio.example/store/apps/details?id=com.pinatastudio.pinataplunge");
    Expect("update");
    Show({"DataMismatch"}, {"RequestUserToUpdateApplication"});
    Expect("data restored");
}

// The overlay's words over whichever screen it freezes: never over one of that screen's buttons.
TEST_P(Layout, TheSyncOverlaysTextLiesOverNoButtonOfTheScreenItFreezes) {
    e().SetScreenSize(GetParam().w, GetParam().h);
    AcceptConsentToMenu();
    const float w = float(e().screenWidth()), h = float(e().screenHeight());
    GameObject* label = Obj("Label_Synchronizing");
    Show({"SyncOverlay"});
    // Laid out once and used for every screen below, since the window size and the label do not
    // change in the loop.
    const LaidText laid =
        TextLayout::Lay(fonts, *label->GetComponent<Text>(), RectTransform::BoxOf(*label, w, h));
    // A text that was not laid out has no size and would overlap nothing, so every screen would
    // pass.
    ASSERT_GT(laid.pixelSize, 0);
    // Each row names what is active together: a dialog is listed with the screen it stands on, and
    // parts such as Button_Triple are named because their parent alone may not show them.
    const std::vector<std::pair<std::string, std::vector<const char*>>> screens = {
        {"menu", {"Menu"}},
        {"settings", {"Menu", "Settings"}},
        {"run", {"Gameplay"}},
        {"revive", {"Gameplay", "Revive", "Label_NoVideo"}},
        {"game over", {"GameOver", "Button_Triple", "Button_BackToMenu", "Label_GameOverNoVideo"}},
        {"manual", {"Manual"}},
        {"error", {"Menu", "Error"}},
        {"without enemies", {"WithoutEnemies"}},
    };
    for (const auto& [state, on] : screens) {
        // Clears the previous row's screens first. SyncOverlay is not in this list and stays on
        // throughout.
        for (const char* n :
             {"Menu", "Settings", "Gameplay", "Revive", "GameOver", "Manual", "Error", "WithoutEnemies"})
            Obj(n)->SetActive(false);
        for (const char* n : on)
            Obj(n)->SetActive(true);
        // Goes through the buttons of every canvas, where Faults stays within one: the overlay
        // lies over screens that need not share its canvas.
        for (Canvas* canvas : Canvas::InDrawOrder(e().scene()))
            for (const UiElement& el : canvas->Elements(w, h))
                if (el.object->GetComponent<Button>() && Overlap(laid.rect, el.box.rect()))
                    ADD_FAILURE() << state << ": the overlay's text " << Str(laid.rect) << " lies over "
                                  << el.object->name() << " " << Str(el.box.rect());
    }
}

// The small window is 2:3 and the other two are 9:16, so the layout is tried at two shapes as well
// as at three sizes.
INSTANTIATE_TEST_SUITE_P(Sizes, Layout,
                         ::testing::Values(WindowSize{"Small200x300", 200, 300},
                                           WindowSize{"Phone540x960", 540, 960},
                                           WindowSize{"Large1080x1920", 1080, 1920}),
                         casename::ByName{});

} // namespace
