/*
 * Builds a scene of labelled cells, two columns by five rows, in which the toolkit's gadgets run
 * by themselves. BuildGadgetShowcase sets up the camera, the event system, the hub and the effect
 * registry, then fills the cells: sprites stand in the world, captions and controls on a canvas,
 * and both take their places from CellCentre, with World converting the units. Small components
 * keep the demos going, mostly as routines begun in Start that loop with a wait. They look up the
 * hub, the registry or the sound player when they need it and skip that turn if there is none.
 */
#include "app/GadgetShowcase.h"

#include <cmath>
#include <filesystem>
#include <string>

#include "app/GameArt.h"
#include "app/GameGadgets.h"
#include "app/UiKit.h"
#include "core/SoundSynth.h"
#include "gadgets/GoAutoPromo.h"
#include "gadgets/GoGadget.h"
#include "gadgets/GoRawScroll.h"
#include "gadgets/GoSound.h"
#include "gadgets/GoUIAnimate.h"
#include "gadgets/GoVFX.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

using namespace engine;

namespace app {

namespace {
const Color kBackground = Color::Rgb(30, 16, 54);
const Color kCell = Color::Rgb(66, 40, 104);
const Color kGold = Color::Rgb(255, 214, 64);
const Color kAccent = Color::Rgb(232, 62, 140);
const Color kSoftText = Color::Rgb(225, 210, 255);

// The camera shows 9.6 world units over the 1920 reference units of the canvas.
constexpr float kRefPerUnit = 200;
// An orthographic size is half the view's height: 2 x 4.8 = 9.6 units, and 9.6 x 200 = 1920.
// Change it together with kRefPerUnit, or the world sprites slide away from their captions.
constexpr float kOrthographicSize = 4.8f;
constexpr Vector2 kCellSize{500, 310};

// Cells in two columns and five rows, centres in reference units.
Vector2 CellCentre(int column, int row) {
    // Row 0 is at y = 610 and row 4 at 610 - 4 x 345 = -770. Cells of 500 x 310 leave gaps of 30
    // between the columns and 35 between the rows.
    return {column == 0 ? -265.0f : 265.0f, 610.0f - row * 345.0f};
}
// A plain division is enough because both spaces are taken to have their origin in the middle of
// the view: (265, 610) becomes (1.325, 3.05).
Vector3 World(Vector2 ref) {
    return {ref.x / kRefPerUnit, ref.y / kRefPerUnit, 0};
}

// The cells are drawn in the world, behind the world demos; the canvas only labels them.
std::shared_ptr<Sprite> CellArt() {
    // Static, so all the cells share one sprite.
    static const std::shared_ptr<Sprite> sprite = [] {
        // Painted at half size, 250 x 155 pixels, with half the pixels per unit, 100, so it still
        // covers 2.5 x 1.55 units, the cell's full size.
        Painter p(static_cast<int>(kCellSize.x / 2), static_cast<int>(kCellSize.y / 2));
        p.RoundedRectangle({0, 0, kCellSize.x / 2, kCellSize.y / 2}, 22, kCell);
        return p.ToSprite(kRefPerUnit / 2);
    }();
    return sprite;
}

void Cell(Scene& s, GameObject& canvas, int column, int row, const std::string& name,
          const std::string& caption) {
    const Vector2 c = CellCentre(column, row);
    GameObject& back = s.CreateObject("Cell_" + name);
    back.transform().localPosition = World(c);
    back.AddComponent<SpriteRenderer>(CellArt()).sortingLayer = -10;
    // The caption's centre lies 36 units below the cell's upper edge: in row 0 at 610 + 155 - 36 =
    // 729.
    UiKit::Label(canvas, "Label_" + name, caption, {c.x, c.y + kCellSize.y / 2 - 36}, {kCellSize.x - 20, 56},
                 36, kGold, true);
}

// Side to side in the cell, so the trail has somewhere to be left behind.
class Wander : public Component {
public:
    // Update places the object from this point each time, so moving the object by other means has
    // no lasting effect.
    Vector3 centre;
    void Update() override {
        // The position depends on the time alone and not on the last frame, so it cannot drift.
        // The vertical swing has twice the sideways rate, which draws a figure of eight around a
        // point 0.15 below the centre.
        const double t = Time::time();
        transform().SetPosition({centre.x + 0.8f * static_cast<float>(std::sin(t * 2.2)),
                                 centre.y - 0.15f + 0.25f * static_cast<float>(std::sin(t * 4.4)), 0});
    }
};

// Hides its element for a frame every so often, so the growth from nothing plays again.
class ShowAgain : public Component {
public:
    // Held weakly, so the routine finds null rather than a dangling pointer once the element is
    // gone.
    Weak<GameObject> element;
    float every = 1.5f;
    void Start() override { (void)StartRoutine(Cycle()); }

private:
    Routine Cycle() {
        for (;;) {
            co_await WaitForSecondsRealtime(every);
            if (GameObject* el = element.get()) el->SetActive(false);
            co_await NextFrame{};
            // Looked up again, because the element may have been destroyed during the frame in
            // between.
            if (GameObject* el = element.get()) el->SetActive(true);
        }
    }
};

// A catch effect every second, through the effect registry.
class BurstEverySecond : public Component {
public:
    // In world units, not the canvas's reference units; the builder converts before setting it.
    Vector2 at;
    void Start() override { (void)StartRoutine(Loop()); }

private:
    Routine Loop() {
        for (;;) {
            if (GoVFX* vfx = GoVFX::Instance()) vfx->RequestVfx("VFX_ItemCollection", at);
            co_await WaitForSeconds(1);
        }
    }
};

// Writes a line to the hub's debug log every second and shows what the promo and the log did.
class ToolStatus : public Component {
public:
    Text* label = nullptr;
    void Start() override { (void)StartRoutine(Loop()); }

private:
    Routine Loop() {
        for (int tick = 1;; ++tick) {
            // The wait stands before the hub test, so continue comes back to it; with the test
            // first, a missing hub would make the loop spin without ever yielding.
            co_await WaitForSeconds(1);
            GoGadget* hub = GoGadget::Instance();
            if (!hub) continue;
            hub->LogTxt("showcase second " + std::to_string(tick));
            if (label) label->SetText(Describe(*hub, tick));
        }
    }
    // Counts the screenshots afresh from the folder at each call instead of keeping a tally.
    static std::string Describe(const GoGadget& hub, int lines) {
        std::string promo = "GoAutoPromo: off";
        if (hub.autoPromotionOn()) {
            int shots = 0;
            std::error_code ec;
            // rfind from position 0 can match only at the start of the name, so it adds 1 for each
            // file with the prefix. Passing ec makes a folder that cannot be opened count as 0
            // instead of throwing.
            if (const auto* p = hub.GetComponent<GoAutoPromo>())
                for (const auto& f : std::filesystem::directory_iterator(p->folder(), ec))
                    shots += f.path().filename().string().rfind("Screenshot_", 0) == 0;
            promo = "GoAutoPromo: " + std::to_string(shots) + (shots == 1 ? " screenshot" : " screenshots");
        }
        const std::string log = hub.textFileDebugOn() ? "GoTextFileDebug: " + std::to_string(lines) + " lines"
                                                      : "GoTextFileDebug: off";
        return promo + "\n" + log;
    }
};

// Starts the music and plays a varied effect every second through the toolkit player.
class SoundDemo : public Component {
public:
    AudioSource* music = nullptr;
    std::string key;
    void Start() override {
        if (music) music->Play();
        (void)StartRoutine(Loop());
    }

private:
    Routine Loop() {
        for (;;) {
            co_await WaitForSeconds(1);
            if (GoSound* gs = GoSound::Instance()) gs->PlaySound(key, GoSound::Rnd::High, 0.8f, false);
        }
    }
};
} // namespace

void BuildGadgetShowcase(Engine& e) {
    Scene& s = e.scene();
    Scene::BuildBatch batch(s);

    GameObject& cam = s.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().localPosition = {0, 0, -10};
    Camera& camera = cam.AddComponent<Camera>();
    camera.orthographicSize = kOrthographicSize;
    camera.backgroundColor = kBackground;
    s.CreateObject("EventSystem").AddComponent<EventSystem>();

    GameGadgets::Install(e, s);
    GoVFX& vfx = s.CreateObject("GoVFX").AddComponent<GoVFX>();
    vfx.vfxTemplates = {GameArt::CollectionBurst()};

    GameObject& ui = UiKit::Screen(s, "Showcase", 10);
    UiKit::ShadowedLabel(ui, "Label_ShowcaseTitle", "GADGETS", {0, 850}, {1000, 140}, 96, kGold);

    // GoRotate: the golden candy turns through the hub.
    Cell(s, ui, 0, 0, "GoRotate", "GoRotate");
    GameObject& candy = s.CreateObject("Showcase_Rotate");
    // Offsets are added in reference units, before the conversion: -50 moves the candy 0.25 world
    // units down and leaves room for the caption.
    candy.transform().localPosition = World(CellCentre(0, 0) + Vector2{0, -50});
    candy.transform().localScale = {1.2f, 1.2f, 1};
    candy.AddComponent<SpriteRenderer>(GameArt::GoldenCandy());
    // Started once the hub is awake, as the game's own callers do.
    struct SpinWhenStarted : Component {
        void Start() override {
            if (GoGadget* hub = GoGadget::Instance()) (void)hub->GoRotate(&gameObject(), 90, true, false);
        }
    };
    candy.AddComponent<SpinWhenStarted>();

    // GoSpriteGhost: a wandering pinata leaves its trail.
    Cell(s, ui, 1, 0, "GoSpriteGhost", "GoSpriteGhost");
    GameObject& pinata = s.CreateObject("Showcase_Ghost");
    pinata.AddComponent<SpriteRenderer>(GameArt::Pinata());
    pinata.transform().localScale = {0.6f, 0.6f, 1};
    pinata.AddComponent<Wander>().centre = World(CellCentre(1, 0));
    // The same point as Wander's centre, so the pinata is in its cell even before the first
    // Update.
    pinata.transform().localPosition = World(CellCentre(1, 0));
    struct TrailWhenStarted : Component {
        void Start() override {
            if (GoGadget* hub = GoGadget::Instance()) hub->GoSpriteGhost(&gameObject(), 3, 0.08f, 0.6f);
        }
    };
    pinata.AddComponent<TrailWhenStarted>();

    // GoUIAnimate, its three animations.
    Cell(s, ui, 0, 1, "ShrinkAndExpand", "GoUIAnimate pulse");
    GameObject& pulse = UiKit::Button(ui, "Showcase_Pulse", "PULSE", CellCentre(0, 1) + Vector2{0, -40},
                                      {340, 140}, kAccent, [] {});
    pulse.AddComponent<GoUIAnimate>(GoUIAnimate::Options::ShrinkAndExpand);

    Cell(s, ui, 1, 1, "AppearFromNothing", "GoUIAnimate appear");
    GameObject& coin = s.CreateObject("Showcase_Appear", &ui);
    // An otherwise empty parent carries the animation and the icon is its child, so growing the
    // parent grows the icon.
    coin.AddComponent<RectTransform>(CellCentre(1, 1) + Vector2{0, -40}, Vector2{200, 200});
    UiKit::Icon(coin, "Showcase_AppearCoin", GameArt::Coin(), {0, 0}, {200, 200});
    GoUIAnimate& grow = coin.AddComponent<GoUIAnimate>(GoUIAnimate::Options::AppearFromNothing);
    grow.minimumScale = 0;
    grow.animationDuration = 0.5f;
    // Sits on the canvas rather than on the coin, so the object being switched off is not the one
    // that must switch itself on again. A cycle of 1.5 s leaves the coin about a second at full
    // size after its 0.5 s of growth.
    ShowAgain& again = ui.AddComponent<ShowAgain>();
    again.element = &coin;

    Cell(s, ui, 0, 2, "Shake", "GoUIAnimate shake");
    GameObject& shake =
        UiKit::Card(ui, "Showcase_Shake", CellCentre(0, 2) + Vector2{0, -40}, {300, 130}, kAccent, 30);
    UiKit::Label(shake, "Label_ShowcaseShake", "OOPS!", {0, 0}, {280, 110}, 56, Color::White(), true);
    shake.AddComponent<GoUIAnimate>(GoUIAnimate::Options::Shake).shakeDistance = 24;

    // GoRawScroll: the menu's repeating pattern, on real time.
    Cell(s, ui, 1, 2, "GoRawScroll", "GoRawScroll");
    GameObject& scroll = s.CreateObject("Showcase_Scroll", &ui);
    scroll.AddComponent<RectTransform>(CellCentre(1, 2) + Vector2{0, -36}, Vector2{440, 230});
    RawImage& image = scroll.AddComponent<RawImage>();
    image.texture = GameArt::CandyPattern();
    // Two tiles across 440 units make a tile 220 wide; 230 / 220 tiles in height keep it square.
    image.uvRect = {0, 0, 2, 230.0f / 220};
    // The pattern is decoration, so it must not catch the pointer.
    image.raycastTarget = false;
    scroll.AddComponent<GoRawScroll>(0.5f, true);

    // GoVFX: the catch effect, once a second.
    Cell(s, ui, 0, 3, "GoVFX", "GoVFX");
    GameObject& burst = s.CreateObject("Showcase_Vfx");
    const Vector3 at = World(CellCentre(0, 3) + Vector2{0, -45});
    burst.AddComponent<BurstEverySecond>().at = {at.x, at.y};

    // GoAutoPromo and GoTextFileDebug: switched by gadgets.auto_promo and gadgets.text_file_debug.
    Cell(s, ui, 1, 3, "Tools", "Promo & log");
    // This text stands for the first second, until ToolStatus writes its own two lines.
    Text& status = UiKit::Label(ui, "Label_ToolStatus", "GoAutoPromo\nGoTextFileDebug",
                                CellCentre(1, 3) + Vector2{0, -40}, {460, 200}, 34, kSoftText);
    ui.AddComponent<ToolStatus>().label = &status;

    // GoSound: an effect a second with High variation, the music on its own switch.
    Cell(s, ui, 0, 4, "GoSound", "GoSound");
    GameObject& player = s.CreateObject("GoSound");
    AudioSource& music = player.AddComponent<AudioSource>(
        AudioSourceDef{.clip = SoundSynth::Music(), .volume = 0.5f, .loop = true});
    GoSound& goSound = player.AddComponent<GoSound>();
    goSound.bgm = &music;
    goSound.audioClips = SoundSynth::Effects();
    goSound.sound_On = GameArt::Speaker();
    goSound.sound_Off = GameArt::SpeakerMuted();
    goSound.music_On = GameArt::Note();
    goSound.music_Off = GameArt::NoteMuted();
    SoundDemo& demo = player.AddComponent<SoundDemo>();
    demo.music = &music;
    // Guards against an empty list and a null first clip before the name is read.
    if (!goSound.audioClips.empty() && goSound.audioClips.front())
        demo.key = goSound.audioClips.front()->name();
    const Vector2 c = CellCentre(0, 4) + Vector2{0, -40};
    // The handler captures nothing and finds the player when pressed, so the button holds no
    // pointer to it.
    UiKit::IconButton(ui, "Showcase_ToggleSounds", goSound.sound_On, c + Vector2{-110, 0}, {160, 160},
                      kAccent, [] {
                          if (GoSound* gs = GoSound::Instance()) gs->ToggleSounds();
                      });
    UiKit::IconButton(ui, "Showcase_ToggleMusic", goSound.music_On, c + Vector2{110, 0}, {160, 160}, kAccent,
                      [] {
                          if (GoSound* gs = GoSound::Instance()) gs->ToggleMusic();
                      });
    // The picture is an object of its own, named after the button with _Icon added, so this must
    // come after the buttons are made. GoSound gets the images that go with its on and off
    // sprites.
    if (GameObject* icon = s.Find("Showcase_ToggleSounds_Icon"))
        goSound.sound_Image = icon->GetComponent<Image>();
    if (GameObject* icon = s.Find("Showcase_ToggleMusic_Icon"))
        goSound.music_Image = icon->GetComponent<Image>();
}

} // namespace app
