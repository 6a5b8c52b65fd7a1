/*
 * Assembles the game's scene in code from the launch settings. BuildScene installs the
 * attribution, backend, ad and consent providers, has helpers build the screens and the world,
 * then creates the managers and gives them pointers to the objects they drive. Texts made by the
 * screen builders are gathered in a Labels struct and passed on together, while dialogs and offer
 * buttons go straight into GameManager's fields. Button callbacks look their manager up at press
 * time, so they hold no pointer to it. DeclareSettings must have run first, since the installers
 * and BuildScene read their values by key.
 */
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/DefaultConfig.h"
#include "app/GameArt.h"
#include "app/GameGadgets.h"
#include "app/KeyboardControls.h"
#include "app/Launcher.h"
#include "app/PauseMenu.h"
#include "app/UiKit.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "backend/SystemMaster.h"
#include "core/CameraEngine.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/ItemEngine.h"
#include "core/ItemModel.h"
#include "core/LevelManager.h"
#include "core/LoadingMeterEngine.h"
#include "core/PlayerEngine.h"
#include "core/ScrollingBackground.h"
#include "core/SoundManager.h"
#include "core/SoundSynth.h"
#include "core/TextMeshEngine.h"
#include "core/TextMeshModel.h"
#include "core/TransitionModel.h"
#include "core/UIManager.h"
#include "core/UpgradeModel.h"
#include "gadgets/GoSound.h"
#include "gadgets/GoVFX.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/render/TextMesh.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "providers/ads/BuiltInAdNetwork.h"
#include "providers/attribution/BuiltInAttribution.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/NetworkBackend.h"
#include "providers/consent/BuiltInConsent.h"
#include "services/AdCallbacks.h"
#include "services/AdManager.h"
#include "services/AntiTamperGuard.h"
#include "services/AttributionLiveOps.h"
#include "services/CMPManager.h"
#include "services/PreventScreenCapture.h"

using namespace engine;

namespace app {

// Parses the built-in configuration text anew on each call and files it under the document path
// "Data/All Data", so a caller gets a definition of its own. InstallBackend uses it for the
// embedded store; the network backend gets no starting data from here.
EmbeddedBackendDef GameStoreDef() {
    EmbeddedBackendDef def;
    def.seedIfMissing.emplace_back("Data/All Data", DocValue::parse(DefaultConfigText()));
    return def;
}

namespace {
const Color kShaftDark = Color::Rgb(22, 12, 42);
const Color kAccent = Color::Rgb(232, 62, 140);
const Color kGold = Color::Rgb(255, 214, 64);
const Color kGreen = Color::Rgb(60, 185, 100);
const Color kOrange = Color::Rgb(250, 140, 30);
const Color kViolet = Color::Rgb(112, 72, 176);
// Rgb takes channels from 0 to 255, alpha included, so 235 is about 0.92 opaque and a little of
// the screen shows through a card. The plain Color constructor used for the next constant takes
// fractions from 0 to 1 instead.
const Color kCard = Color::Rgb(66, 40, 104, 235);
const Color kPill = Color(0.08f, 0.02f, 0.15f, 0.55f);
const Color kSoftText = Color::Rgb(225, 210, 255);

// The view must show the whole band the items move in (x from -2.3 to 2.3) with a margin:
// 4.8 × 9/16 = 2.7 units either side of the centre line.
constexpr float kOrthographicSize = 4.8f;
// Shared by BuildWorld, which places the wall sprites at x = -2.2 and 2.2, and by PinataTemplate,
// which passes it to PlayerEngine. Changing it here moves the drawn walls and the player's value
// together, and it has to stay inside the 2.7 units the view shows on each side.
constexpr float kWallX = 2.2f;

// Above the ad banner, so the banner is dimmed with the game; below the consent tool and full-screen ads.
constexpr int kSyncOverlayOrder = BuiltInAdNetwork::kBannerOrder + 20;
// If a provider's canvas order changes so that the sync overlay would no longer lie below it, the
// build stops here instead of the layers swapping silently at run time.
static_assert(kSyncOverlayOrder < BuiltInConsent::kCanvasOrder &&
              kSyncOverlayOrder < BuiltInAdNetwork::kFullScreenOrder);

// Sorting layers of the world, back to front.
constexpr int kLayerBackdrop = -10, kLayerWalls = -5, kLayerSurface = -4, kLayerItems = 0, kLayerPinata = 5;

// Picks the store from the 'backend' setting and gives the engine ownership of it. A value it
// cannot use throws std::invalid_argument; when the scene is built through Launch, that becomes a
// message on stderr and exit code 2.
void InstallBackend(Engine& e) {
    if (e.backend()) return; // one set before the scene is built (tests, tools) stays
    const std::string kind = e.settings().Text("backend");
    if (kind == "network") {
        NetworkBackendDef def;
        def.url = e.settings().Text("store.url");
        std::string why;
        // An absent address gets a message of its own with an example, and a malformed one gets
        // the reason ValidUrl leaves in `why`. Both checks come before SetBackend, so a bad
        // address leaves the engine without a backend rather than with an unusable one.
        if (def.url.empty())
            throw std::invalid_argument("setting 'store.url' must name the service for backend=network, e.g. "
                                        "http://127.0.0.1:8080");
        if (!NetworkBackend::ValidUrl(def.url, &why))
            throw std::invalid_argument("setting 'store.url': " + why);
        e.SetBackend(std::make_unique<NetworkBackend>(def));
        return;
    }
    // Network has returned by now, so anything but "embedded" is an unknown name. It must stop the
    // launch: falling back to the local store would let a misspelt setting save progress in the
    // wrong place.
    if (kind != "embedded")
        throw std::invalid_argument("setting 'backend' must be 'embedded' or 'network', got '" + kind + "'");
    e.SetBackend(std::make_unique<EmbeddedBackend>(GameStoreDef()));
}

// Turns a comma-separated setting into a set of formats: "rewarded_video,banner" gives two
// entries, and an unset list gives none. Empty pieces, as in "banner,,interstitial", are skipped
// and repeats collapse in the set. Spaces are not trimmed, so a piece must match a format's name
// exactly or the function throws.
std::set<AdFormat> AdFormats(const Engine& e, const std::string& key) {
    std::set<AdFormat> out;
    std::stringstream in(e.settings().Text(key));
    std::string name;
    while (std::getline(in, name, ',')) {
        if (name.empty()) continue;
        bool known = false;
        // Names are compared through AdFormatName, so the accepted words are the ones the enum
        // prints. A new format has to be added to this list, and to the message below, before a
        // setting can name it. The comma operator keeps the insert and the flag under the same
        // `if`.
        for (AdFormat f : {AdFormat::RewardedVideo, AdFormat::Interstitial, AdFormat::Banner})
            if (name == AdFormatName(f)) out.insert(f), known = true;
        if (!known)
            throw std::invalid_argument("setting '" + key + "': unknown ad format '" + name +
                                        "' (rewarded_video, interstitial or banner)");
    }
    return out;
}

// The ad network and the consent tool come first: the components that use them find them at once.
void InstallAdNetwork(Engine& e, Scene& s) {
    BuiltInAdNetworkDef def;
    def.loadLatency = e.settings().Float("ads.load_latency");
    def.fillRate = e.settings().Float("ads.fill_rate");
    def.videoLength = e.settings().Float("ads.video_length");
    def.rewardedCloseDelay = e.settings().Float("ads.rewarded_close_delay");
    def.interstitialCloseDelay = e.settings().Float("ads.interstitial_close_delay");
    def.failLoad = AdFormats(e, "ads.fail_load");
    def.failShow = AdFormats(e, "ads.fail_show");
    // The network draws from the run's own seed, the one Launch writes to the trace, so its
    // chances are tied to the run and not to a separate source of randomness.
    def.seed = e.options().seed;
    s.CreateObject("AdNetwork").AddComponent<BuiltInAdNetwork>(def);
    // Checked after the network component is added, and only reported: a wrong ad key costs the
    // ads but the game still starts. The attribution key is treated more strictly, as
    // InstallAttribution throws on it.
    if (!AdSdk::ValidAppKey(e.settings().Text("ads.app_key")))
        std::cerr
            << "pinata: setting 'ads.app_key' must be 9 lower-case hexadecimal characters; ads are off\n";
}

// Copies the consent settings into the tool's definition, narrowing the numbers to int. The ranges
// named in the settings' help lines are not checked here.
void InstallConsentTool(Engine& e, Scene& s) {
    BuiltInConsentDef def;
    def.cmpId = static_cast<int>(e.settings().Int("consent.cmp_id"));
    def.cmpVersion = static_cast<int>(e.settings().Int("consent.cmp_version"));
    def.vendorListVersion = static_cast<int>(e.settings().Int("consent.vendor_list_version"));
    def.language = e.settings().Text("consent.language");
    def.publisherCC = e.settings().Text("consent.publisher_cc");
    def.failToStart = e.settings().Bool("consent.fail");
    // Only a positive start installs the simulated clock; otherwise nowDeciseconds keeps its
    // default. A headless run left at 0 gets here with a fixed start, because Launch replaces the
    // 0 before the engine is made.
    if (const long long start = e.settings().Int("clock.start"); start > 0) {
        // A simulated wall clock that runs with the real clock: repeatable runs write the same string.
        def.nowDeciseconds = [start] {
            // Counts in tenths of a second: a start of 1767225600 with 2.5 seconds of real time
            // gone gives 17672256025. The start is captured by value and the clock is found
            // through the current engine on each call, so the lambda keeps no reference to `e`.
            return static_cast<int64_t>(start * 10 + Engine::Current().clock().realtime() * 10);
        };
    }
    s.CreateObject("ConsentTool").AddComponent<BuiltInConsent>(def);
    // A malformed code is reported but does not stop the launch. The code itself is not part of
    // `def`; BuildScene hands it to CMPManager later.
    if (!ConsentSdk::ValidPublisherCode(e.settings().Text("consent.publisher_code")))
        std::cerr << "pinata: setting 'consent.publisher_code' must be 15 letters and digits with one "
                     "hyphen; the consent tool refuses it\n";
}

// Instances are made per API key on first use; the ones of an earlier game in this process go.
void InstallAttribution(Engine& e) {
    // The key is checked before anything is installed, so a throw here leaves no provider behind
    // for this game. BuildScene passes the same setting to AttributionLiveOps, which relies on
    // this check having been made.
    if (!AttributionSdk::ValidApiKey(e.settings().Text("attribution.api_key")))
        throw std::invalid_argument("setting 'attribution.api_key' must be 32 upper-case letters and digits");
    BuiltInAttributionDef def;
    def.adNetwork = e.settings().Text("attribution.ad_network");
    def.clickId = e.settings().Text("attribution.click_id");
    def.delay = e.settings().Float("attribution.delay");
    // Written as a negated comparison so that NaN is refused along with negative numbers: every
    // comparison with NaN is false, and a plain `delay < 0` would let it through.
    if (!(def.delay >= 0))
        throw std::invalid_argument("setting 'attribution.delay' must be 0 or more seconds");
    AttributionSdk::Install(BuiltInAttribution::MakeProvider(def));
}

// Bindings reach the managers through their instances, as a stored scene's events would.
void WithGame(void (GameManager::*op)(bool), bool status) {
    // `op` is a pointer to a member function, so one helper serves each of the ShowHide switches,
    // with true to show and false to hide. Without a GameManager instance the press does nothing.
    if (auto* gm = GameManager::Instance()) (gm->*op)(status);
}
// Drops the answer of PlayRewardedAd, so a press that finds no video shows nothing. The
// no-obstacles dialog uses this one; the two notices built below belong to the revive and
// game-over screens, whose buttons go through PlayOffer.
void PlayRewarded(const char* caller) {
    if (auto* ads = AdManager::Instance()) ads->PlayRewardedAd(caller);
}
// An offer's button: with no video ready the press says so instead of doing nothing.
void PlayOffer(const char* caller) {
    // ShowNoVideo is reached only when an AdManager exists and answers false. With no AdManager at
    // all the condition fails early, and the press passes without a notice.
    if (auto* ads = AdManager::Instance(); ads && !ads->PlayRewardedAd(caller))
        if (auto* gm = GameManager::Instance()) gm->ShowNoVideo();
}
// A short line on an offer, shown for a moment when its button found no video.
GameObject& NoVideoNotice(GameObject& parent, const std::string& name, float y) {
    GameObject& notice =
        UiKit::Label(parent, name, "No video right now", {0, y}, {700, 70}, 44, kGold, true).gameObject();
    // Starts hidden. The caller stores the returned object in a GameManager field, and that
    // pointer is how the notice is brought up later.
    notice.SetActive(false);
    return notice;
}

// The labels UIManager writes, created with the screens that show them.
struct Labels {
    // These pointers are not owned and stay null until their screen is built, so WireLabels must
    // run after BuildMenu, BuildHud and BuildGameOver have each filled their part.
    Text* totalCurrency = nullptr;
    Text* lengthLevel = nullptr;
    Text* lengthCost = nullptr;
    Text* sizeLevel = nullptr;
    Text* sizeCost = nullptr;
    Text* remainingCapacity = nullptr;
    Text* duringEarned = nullptr;
    Text* currentHeight = nullptr;
    Text* gameOverEarned = nullptr;
    Image* soundIcon = nullptr; // the sound button's picture, which shows the switch
};

// Starts the background music once the scene is awake (a source plays only when enabled).
class MusicOnStart : public Component {
public:
    // Points at a source owned by the scene. BuildScene sets it right after adding the component,
    // while the build batch is still open, so it is in place by the time Start runs.
    AudioSource* music = nullptr;
    void Start() override {
        if (music) music->Play();
    }
};

// The settings' sound button shows the game's one effects switch, which the menu's speaker also
// flips: it follows the switch rather than its own presses.
class SoundSwitchIcon : public Component {
public:
    Image* icon = nullptr;
    std::shared_ptr<Sprite> on, off;
    void Update() override {
        // Reading the switch each frame lets a flip from the menu's speaker show here without the
        // two buttons knowing of each other. While there is no SoundManager the picture stays as
        // it was.
        if (const SoundManager* sm = SoundManager::Instance(); sm && icon)
            icon->sprite = sm->isSoundsMute ? off : on;
    }
};

// Copies the pointers one by one, so a label added to Labels must be added here too or UIManager
// never hears of it. The sound icon is left out on purpose: BuildScene gives it to SoundManager.
void WireLabels(UIManager& ui, const Labels& l) {
    ui.totalCurrency = l.totalCurrency;
    ui.lengthLevel = l.lengthLevel;
    ui.lengthCost = l.lengthCost;
    ui.sizeLevel = l.sizeLevel;
    ui.sizeCost = l.sizeCost;
    ui.remainingCapacity = l.remainingCapacity;
    ui.duringEarned = l.duringEarned;
    ui.currentHeight = l.currentHeight;
    ui.gameOverEarned = l.gameOverEarned;
}

// A number beside its icon in a dark pill.
Text& Counter(GameObject& parent, const std::string& name, const std::string& labelName,
              std::shared_ptr<Sprite> icon, Vector2 pos, Vector2 size, float fontSize) {
    // The layout follows from the pill's size. At 330 × 120 the corner radius of 60 makes round
    // ends, the icon is 79.2 wide and centred at x = -99, so it ends at -59.4, and the label is
    // 198 wide and centred at 42, so it starts at -57, just past the icon.
    GameObject& pill = UiKit::Card(parent, name, pos, size, kPill, size.y / 2);
    // The pill is decoration: as a raycast target it would swallow presses meant for what lies
    // behind it.
    pill.GetComponent<Image>()->raycastTarget = false;
    const float iconSize = size.y * 0.66f;
    UiKit::Icon(pill, name + "_Icon", std::move(icon), {-size.x / 2 + size.y * 0.55f, 0},
                {iconSize, iconSize});
    Text& t = UiKit::Label(pill, labelName, "0", {size.y * 0.35f, 0}, {size.x - size.y * 1.1f, size.y},
                           fontSize, Color::White(), true);
    // The number grows during play, and wrapping would break a long one into two lines inside the
    // low pill.
    t.wrap = false;
    return t;
}

// One upgrade card of the menu: its name, a hint, the level and the buy button with the price.
void UpgradeCard(GameObject& menu, const std::string& key, const std::string& title, const std::string& hint,
                 float x, Text*& level, Text*& cost) {
    // Object names are built from `key`: "Length" gives Card_Length, Label_LengthCost and
    // Button_UpgradeLength. The menu places its two cards at x = -262 and 262, so at 500 wide they
    // leave a gap of 24 between them and end 28 short of the screen's edges at 540. The `level`
    // and `cost` references are pointed at the new labels for the caller.
    GameObject& card = UiKit::Card(menu, "Card_" + key, {x, -330}, {500, 440}, kCard, 52);
    UiKit::ShadowedLabel(card, "Label_" + key + "Title", title, {0, 162}, {460, 80}, 60, kGold);
    UiKit::Label(card, "Label_" + key + "Hint", hint, {0, 104}, {460, 50}, 36, kSoftText);
    UiKit::Label(card, "Label_" + key + "LevelCaption", "LEVEL", {0, 50}, {460, 50}, 34, kSoftText, true);
    level = &UiKit::Label(card, "Label_" + key + "Level", "0", {0, -12}, {460, 90}, 84, Color::White(), true);
    // The callback outlives this call, so the key is captured by value. It tests for "Length" and
    // buys size for any other key, so a third kind of card would need its own branch here.
    GameObject& buy = UiKit::Button(card, "Button_Upgrade" + key, "", {0, -142}, {440, 130}, kGreen, [key] {
        if (auto* up = UpgradeModel::Instance())
            (key == "Length" ? up->BuyLengthUpgrade() : up->BuySizeUpgrade());
    });
    UiKit::Icon(buy, "Button_Upgrade" + key + "_Coin", GameArt::Coin(), {-150, 6}, {72, 72});
    cost = &UiKit::Label(buy, "Label_" + key + "Cost", "0", {36, 6}, {300, 110}, 58, Color::White(), true);
    cost->wrap = false;
}

GameObject& BuildMenu(Scene& s, GameObject& ui, Labels& labels) {
    GameObject& menu = UiKit::Screen(s, "Menu", 10);
    menu.SetParent(&ui, false);
    UiKit::Icon(menu, "Menu_Backdrop", GameArt::MenuBackdrop(), {0, 0},
                {Canvas::kReferenceWidth, Canvas::kReferenceHeight})
        .keepProportions = false;
    GameGadgets::ScrollingPattern(menu);

    UiKit::IconButton(menu, "Button_Settings", GameArt::Gear(), {-430, 840}, {150, 150}, kViolet,
                      [] { WithGame(&GameManager::ShowHideSettings, true); });
    UiKit::Button(menu, "Button_Manual", "?", {-260, 840}, {150, 150}, kViolet,
                  [] { WithGame(&GameManager::ShowHideManual, true); });
    GameObject& soundButton =
        UiKit::IconButton(menu, "Button_Sound", GameArt::Speaker(), {430, 840}, {150, 150}, kViolet, [] {
            if (auto* sm = SoundManager::Instance()) sm->ToggleSounds();
        });
    // IconButton returns the button and not its picture, so the picture is found by the name
    // "Button_Sound_Icon". If that naming changed, soundIcon would stay null and SoundManager
    // would have no picture to switch.
    for (GameObject* child : soundButton.children())
        if (child->name() == "Button_Sound_Icon") labels.soundIcon = child->GetComponent<Image>();

    labels.totalCurrency =
        &Counter(menu, "Panel_Currency", "Label_TotalCurrency", GameArt::Coin(), {0, 700}, {520, 120}, 68);
    UiKit::ShadowedLabel(menu, "Label_Title", "PINATA\nPLUNGE", {0, 470}, {1000, 330}, 140, kGold);
    UiKit::Icon(menu, "Image_MenuPinata", GameArt::Pinata(), {0, 95}, {390, 390});

    UpgradeCard(menu, "Length", "LENGTH", "dive deeper", -262, labels.lengthLevel, labels.lengthCost);
    UpgradeCard(menu, "Size", "SIZE", "swallow more", 262, labels.sizeLevel, labels.sizeCost);

    // The bottom strip belongs to the banner: everything to press stays above it.
    GameObject& start = UiKit::Button(menu, "Button_Start", "PLAY", {0, -690}, {620, 180}, kAccent, [] {
        if (auto* gm = GameManager::Instance()) gm->OnStartGamePressed();
    });
    // Pulse keeps the scale between 0.92 and 1, so PLAY shrinks to about 570 units wide and does
    // not grow past the 620 laid out here, which keeps it clear of its neighbours.
    GameGadgets::Pulse(start);
    return menu;
}

GameObject& BuildHud(Scene& s, GameObject& ui, Labels& labels, Camera& camera) {
    GameObject& hud = UiKit::Screen(s, "Gameplay", 12);
    hud.SetParent(&ui, false);
    // Specks drifting past at a fraction of the camera's speed: the shaft's depth as it scrolls.
    GameObject& dust = s.CreateObject("Gameplay_ScrollingDust", &hud);
    dust.AddComponent<RectTransform>(Vector2{0, 0},
                                     Vector2{Canvas::kReferenceWidth, Canvas::kReferenceHeight});
    RawImage& layer = dust.AddComponent<RawImage>();
    layer.texture = GameArt::DustLayer();
    // One tile across and 1.78 down, close to the screen's 1920 / 1080, so a square tile of the
    // texture stays square when stretched over the full screen.
    layer.uvRect = {0, 0, 1, 1.78f};
    layer.color = Color(1, 1, 1, 0.3f);
    layer.raycastTarget = false;
    dust.AddComponent<ScrollingBackground>().mainCamera = &camera;
    // The three pills share the row at y = 860 with gaps of 30: depth spans x from -510 to -180,
    // capacity from -150 to 150 and earnings from 180 to 510. They end at y = 800, and the pause
    // button that PauseMenu adds to this HUD starts at 780, so a taller row would run into it.
    labels.currentHeight =
        &Counter(hud, "Hud_Depth", "Label_CurrentHeight", GameArt::DepthArrow(), {-345, 860}, {330, 120}, 60);
    labels.remainingCapacity = &Counter(hud, "Hud_Capacity", "Label_RemainingCapacity", GameArt::Candies()[0],
                                        {0, 860}, {300, 120}, 60);
    labels.duringEarned =
        &Counter(hud, "Hud_Earned", "Label_DuringEarned", GameArt::Coin(), {345, 860}, {330, 120}, 60);
    UiKit::Label(hud, "Label_SteerHint", "drag left and right to steer", {0, -760}, {1000, 80}, 40,
                 Color(1, 1, 1, 0.55f));
    return hud;
}

GameObject& BuildRevive(Scene& s, GameObject& ui, GameManager& gm) {
    // Above the middle: the pinata, held still below the camera's centre, and the burst of its hit
    // stay in view under the offer.
    constexpr float kUp = 280;
    // The offset places the card, but the children hang under the full screen and not under the
    // card. Each of their y values therefore adds kUp itself; one without it would land 280 units
    // too low.
    GameObject& revive = UiKit::Dialog(s, "Revive", 14, {860, 760}, "OUCH!", {0, kUp});
    revive.SetParent(&ui, false);
    UiKit::Label(revive, "Label_ReviveText", "Watch a video to keep rising", {0, kUp + 150}, {760, 100}, 52);
    gm.reviveFillBar = &UiKit::FillBar(revive, "Bar_Revive", {0, kUp + 30}, {700, 70}, Color(0, 0, 0, 0.35f),
                                       Color::Rgb(255, 90, 120));
    gm.button_Revive = &UiKit::Button(revive, "Button_Revive", "REVIVE", {0, kUp - 150}, {560, 170}, kGreen,
                                      [] { PlayOffer("Revive"); });
    // Sits at y = -20, in the free strip between the bottom of the REVIVE button at 45 and the
    // card's lower edge at -100.
    gm.label_NoVideo = &NoVideoNotice(revive, "Label_NoVideo", kUp - 300);
    return revive;
}

GameObject& BuildGameOver(Scene& s, GameObject& ui, GameManager& gm, Labels& labels) {
    GameObject& over = UiKit::Dialog(s, "GameOver", 16, {880, 1080}, "RUN OVER");
    over.SetParent(&ui, false);
    gm.info_YouEarned =
        &UiKit::Label(over, "Info_YouEarned", "YOU EARNED", {0, 300}, {760, 90}, 60, kSoftText, true)
             .gameObject();
    // Takes the same spot as "YOU EARNED", so the two are meant to replace each other and this one
    // starts hidden. The label's parent is kept rather than the text itself, so that hiding or
    // growing it takes the shadow along.
    gm.info_Tripled = UiKit::ShadowedLabel(over, "Info_Tripled", "TRIPLED!", {0, 300}, {760, 100}, 76, kGold)
                          .gameObject()
                          .parent();
    gm.info_Tripled->SetActive(false);
    GameGadgets::AppearOnShow(*gm.info_Tripled);
    UiKit::Icon(over, "Image_GameOverCoin", GameArt::Coin(), {-250, 150}, {130, 130});
    labels.gameOverEarned =
        &UiKit::Label(over, "Label_GameOverEarned", "0", {60, 150}, {520, 160}, 120, Color::White(), true);
    labels.gameOverEarned->wrap = false;
    GameGadgets::AppearOnShow(labels.gameOverEarned->gameObject());

    GameObject& triple = UiKit::Button(over, "Button_Triple", "x3 COINS", {0, -60}, {600, 180}, kOrange,
                                       [] { PlayOffer("Triple"); });
    gm.button_Triple = &triple;
    // The bar is a child of the button, so its y counts from there: -60 - 140 = -200 on the
    // screen, between the two buttons. It also disappears with the button, with no switch of its
    // own.
    gm.tripleFillBar =
        &UiKit::FillBar(triple, "Bar_Triple", {0, -140}, {560, 50}, Color(0, 0, 0, 0.35f), kGold);
    triple.SetActive(false);
    gm.button_BackToMenu =
        &UiKit::Button(over, "Button_BackToMenu", "MENU", {0, -340}, {560, 170}, kAccent, [] {
            if (auto* g = GameManager::Instance()) g->OnBackToMenu();
        });
    // Both buttons start switched off, and GameManager holds the pointers to bring them up.
    // KeyboardControls::Back takes the game-over screen as final only while this button can be
    // reached; until then Esc pauses instead.
    gm.button_BackToMenu->SetActive(false);
    gm.label_GameOverNoVideo = &NoVideoNotice(over, "Label_GameOverNoVideo", -470);
    return over;
}

// A picture on the left and a line of text on its right, for the manual.
void ManualRow(GameObject& manual, const std::string& name, std::shared_ptr<Sprite> icon, float y,
               const std::string& text) {
    // The picture ends at x = -245 and the text box starts at -210. The manual's rows are 190
    // apart and the text box is 170 high, so a longer text or a closer row would soon touch the
    // next one.
    UiKit::Icon(manual, "Image_" + name, std::move(icon), {-320, y}, {150, 150});
    Text& t = UiKit::Label(manual, "Label_" + name, text, {90, y}, {600, 170}, 44);
    t.alignment = TextAnchor::MiddleLeft;
}

// Builds four dialogs with orders 25 to 28. That puts them over the menu, the run's screens (10 to
// 16) and the connection screen (20), and under the update request (30) and the restored-data
// notice (40), which must win when several are up.
void BuildDialogs(Scene& s, GameObject& ui, GameManager& gm) {
    GameObject& settings = UiKit::Dialog(s, "Settings", 25, {860, 1180}, "SETTINGS");
    settings.SetParent(&ui, false);
    // SOUND is the same effects switch as the menu's speaker; MUSIC is the toolkit player's own.
    GameObject& soundSwitch =
        UiKit::Button(settings, "Button_ToggleSound", "SOUND", {0, 310}, {600, 150}, kViolet, [] {
            if (auto* sm = SoundManager::Instance()) sm->ToggleSounds();
        });
    // The `on` picture must be set before the icon below is made from it. The button therefore
    // opens with the sound-on look, and the component corrects it at its next Update if the
    // effects are muted.
    SoundSwitchIcon& soundShows = soundSwitch.AddComponent<SoundSwitchIcon>();
    soundShows.on = GameArt::Speaker();
    soundShows.off = GameArt::SpeakerMuted();
    soundShows.icon =
        &UiKit::Icon(soundSwitch, "Button_ToggleSound_Icon", soundShows.on, {-215, 5}, {93, 93});
    GameObject& musicSwitch =
        UiKit::Button(settings, "Button_ToggleMusic", "MUSIC", {0, 130}, {600, 150}, kViolet, [] {
            if (auto* gs = GoSound::Instance()) gs->ToggleMusic();
        });
    // BuildScene looks this picture up by its name to give it to GoSound, so a rename has to be
    // made in both places or the icon stops following the music switch.
    UiKit::Icon(musicSwitch, "Button_ToggleMusic_Icon", GameArt::Note(), {-215, 5}, {93, 93});
    UiKit::Button(settings, "Button_PrivacyChoices", "PRIVACY CHOICES", {0, -50}, {600, 150}, kViolet, [] {
        if (auto* cmp = CMPManager::Instance()) cmp->ForceDisplayUI();
    });
    UiKit::Button(settings, "Button_DoNotSell", "DO NOT SELL MY DATA", {0, -230}, {600, 150}, kViolet, [] {
        if (auto* cmp = CMPManager::Instance()) cmp->ShowCCPA();
    });
    UiKit::Button(settings, "Button_CloseSettings", "CLOSE", {0, -440}, {480, 150}, kAccent,
                  [] { WithGame(&GameManager::ShowHideSettings, false); });
    // Small print, filled in only when the attribution label is asked for.
    Text& attributionInfo =
        UiKit::Label(settings, "Label_AttributionInfo", "", {0, -552}, {800, 70}, 12, kSoftText);
    attributionInfo.alignment = TextAnchor::UpperLeft;
    gm.settings = &settings;

    GameObject& manual = UiKit::Dialog(s, "Manual", 26, {940, 1500}, "HOW TO PLAY");
    manual.SetParent(&ui, false);
    ManualRow(manual, "ManualPinata", GameArt::Pinata(), 440,
              "The pinata drops to the bottom of the shaft, then rises.");
    ManualRow(manual, "ManualCandy", GameArt::Candies()[2], 250,
              "Drag left and right to steer into candy. The deeper, the more it pays.");
    ManualRow(manual, "ManualGolden", GameArt::GoldenCandy(), 60, "Golden candy pays five times as much.");
    ManualRow(manual, "ManualSpiky", GameArt::SpikyBall(), -130, "Dodge the spiky balls!");
    ManualRow(manual, "ManualUpgrade", GameArt::Coin(), -320,
              "Spend coins on Length to dive deeper and on Size to swallow more.");
    gm.button_CloseManual = &UiKit::Button(manual, "Button_CloseManual", "GOT IT", {0, -580}, {480, 150},
                                           kGreen, [] { WithGame(&GameManager::ShowHideManual, false); });
    gm.manual = &manual;

    GameObject& error = UiKit::Dialog(s, "Error", 27, {860, 660}, "OOPS!");
    error.SetParent(&ui, false);
    UiKit::Label(error, "Label_Error", "You need more coins for this upgrade. Play a few more runs!", {0, 40},
                 {760, 160}, 50);
    UiKit::Button(error, "Button_CloseError", "OK", {0, -190}, {400, 150}, kAccent,
                  [] { WithGame(&GameManager::ShowHideError, false); });
    // Has to follow the label and the button: it moves the children the dialog has at this moment
    // into the holder that shakes, and one added afterwards would stand still.
    GameGadgets::ShakeOnOpen(error);
    gm.error = &error;

    GameObject& without = UiKit::Dialog(s, "WithoutEnemies", 28, {880, 1060}, "NO OBSTACLES?");
    without.SetParent(&ui, false);
    UiKit::Icon(without, "Image_WithoutEnemies", GameArt::SpikyBall(), {0, 230}, {230, 230});
    UiKit::Label(without, "Label_WithoutEnemies", "Watch a video for a run without spiky balls.", {0, 40},
                 {780, 160}, 48);
    UiKit::Button(without, "Button_WithoutEnemiesAccept", "WATCH", {0, -170}, {520, 160}, kGreen,
                  [] { PlayRewarded("WithoutEnemies"); });
    UiKit::Button(without, "Button_WithoutEnemiesDecline", "NO THANKS", {0, -360}, {440, 130}, kViolet,
                  [] { WithGame(&GameManager::ShowHideWithoutEnemies, false); });
    gm.withoutEnemies = &without;

    // Switched off only after they are complete. The build batch still holds every Awake back, so
    // none of the four is up when the scene wakes.
    for (GameObject* d : {&settings, &manual, &error, &without})
        d->SetActive(false);
}

// The lambda runs for each copy made from the template. The body and collider sit on the root and
// the sprite on a child, so the look can be changed without touching what collides. PlayerEngine
// gets both the child and the wall distance from here.
Template PinataTemplate() {
    return Template("Pinata", [](GameObject& root) {
        root.SetTag("Player");
        Rigidbody2D& body = root.AddComponent<Rigidbody2D>(Rigidbody2D::BodyType::Dynamic);
        // The world's gravity must not pull on the pinata, or it would add to the speed of its
        // scripted fall and rise.
        body.gravityScale = 0;
        root.AddComponent<CircleCollider2D>(0.45f);
        GameObject& look = root.scene().CreateObject("PinataObject", &root);
        look.AddComponent<SpriteRenderer>(GameArt::Pinata()).sortingLayer = kLayerPinata;
        PlayerEngine& pinata = root.AddComponent<PlayerEngine>();
        pinata.pinataObject = &look;
        pinata.wallX = kWallX;
        // PinataTrail looks for PlayerEngine on the object it sits on, so it goes on the root,
        // while the ghosts copy the child that carries the sprite.
        GameGadgets::Trail(root, look);
    });
}

// Items, rare items and obstacles: a look and a trigger the pinata meets.
Template Pickup(const std::string& name, const std::string& tag, std::shared_ptr<Sprite> look, float radius,
                bool drifts) {
    // The captures are by value because the template is stored and builds copies long after this
    // call has returned.
    return Template(name, [tag, look, radius, drifts](GameObject& root) {
        root.SetTag(tag);
        root.AddComponent<SpriteRenderer>(look).sortingLayer = kLayerItems;
        // A trigger reports the contact without a physical push, so touching a candy or a spiky
        // ball does not knock the pinata off its course.
        root.AddComponent<CircleCollider2D>(radius).isTrigger = true;
        if (drifts) root.AddComponent<ItemEngine>();
    });
}

void BuildWorld(Scene& s, GameObject& cam, GameManager& gm) {
    // The run's backdrop rides with the camera: backdrop and walls fill the view at any depth.
    GameObject& shaft = s.CreateObject("GameplayBackground", &cam);
    // The camera stands at z = -10, so a local z of 10 puts the shaft at world z = 0, the plane of
    // the game, while x and y follow the camera.
    shaft.transform().localPosition = {0, 0, 10};
    GameObject& back = s.CreateObject("ShaftBackdrop", &shaft);
    back.transform().localScale = {1.02f, 1.02f, 1};
    back.AddComponent<SpriteRenderer>(GameArt::ShaftBackdrop()).sortingLayer = kLayerBackdrop;
    for (float side : {-1.0f, 1.0f}) {
        GameObject& wall = s.CreateObject(side < 0 ? "Wall_Left" : "Wall_Right", &shaft);
        wall.transform().localPosition = {side * kWallX, 0, 0};
        wall.transform().localScale = {1, 4.1f, 1};
        SpriteRenderer& sr = wall.AddComponent<SpriteRenderer>(GameArt::Wall());
        // One wall picture serves both sides. The left one is mirrored, so the same edge of the
        // picture faces the middle of the shaft on either side.
        sr.flipX = side < 0;
        sr.sortingLayer = kLayerWalls;
    }
    shaft.SetActive(false);
    gm.gameplayBackground = &shaft;

    // The sky over the rim, where the pinata climbs out.
    GameObject& top = s.CreateObject("ShaftTop");
    // Unlike the shaft, this object is not a child of the camera, so it stays in place while the
    // view dives away from it. Its layer, -4, draws it over the walls at -5 and under the items
    // and the pinata.
    top.AddComponent<SpriteRenderer>(GameArt::Surface()).sortingLayer = kLayerSurface;

    LevelManager& level = s.CreateObject("LevelManager").AddComponent<LevelManager>();
    level.playerTemplate = PinataTemplate();

    ItemModel& items = s.CreateObject("ItemModel").AddComponent<ItemModel>();
    items.allSprites = GameArt::Candies();
    // The first candy is the template's look, so allSprites must be assigned before this line and
    // must not be empty. The manual also uses the candy at index 2, so the set needs at least
    // three pictures.
    items.item = Pickup("Item", "Item", items.allSprites.front(), 0.36f, true);
    // Spinning wraps the finished pickup: the root keeps its tag, trigger and ItemEngine, and only
    // the sprite moves to the child that turns.
    items.rateItem =
        GameGadgets::Spinning(Pickup("RareItem", "RareItem", GameArt::GoldenCandy(), 0.38f, true));
    items.obstacle = Pickup("Obstacle", "Obstacle", GameArt::SpikyBall(), 0.4f, false);

    GoVFX& vfx = s.CreateObject("GoVFX").AddComponent<GoVFX>();
    vfx.vfxTemplates = {GameArt::CollectionBurst(), GameArt::HitBurst()};
}
} // namespace

// Launch calls this before it applies any `--set`, and `--help` prints these keys with their
// values and help lines. Defaults are written as text, so each must parse as its declared type,
// and the code that reads a key uses the getter of that type. Ranges are checked where a value is
// used, not here.
void DeclareSettings(Settings& s) {
    using T = Settings::Type;
    // AudioModeFrom also understands "loopback", but Launch refuses it for a window and sets it
    // itself for headless runs, where this setting is not read.
    s.Declare("audio", T::Text, "auto", "window run's sound output: auto, null or none");
    // Launch refuses a headless width or height outside 16 to 8192 and exits with code 2.
    s.Declare("screen.width", T::Int, "540", "headless screen width in pixels");
    s.Declare("screen.height", T::Int, "960", "headless screen height in pixels");
    s.Declare("render.driver", T::Text, "auto",
              "window's renderer: auto (the lowest CPU cost per frame), software, opengl or opengles2");
    s.Declare("render.show_fps", T::Bool, "false", "window draws its frame time in the top left corner");
    s.Declare("backend", T::Text, "embedded",
              "backend SDK: embedded (a local store in the data path) or network (the service at store.url)");
    s.Declare("ping.url", T::Text, "",
              "reachability URL pinged with HEAD requests; empty: the backend answers (the embedded store "
              "while it is open, the service's /health)");
    s.Declare("store.url", T::Text, "",
              "backend=network: the service's address, http://HOST:PORT (docs/network.md)");
    s.Declare("store.page_url", T::Text, "https://store.pinatastudio.example/store/apps/details?id=",
              "the app store's app-details address; the app identifier is appended");
    s.Declare("attribution.api_key", T::Text, "P1NATAPLUNGEATTRIBUTIONKEY000001",
              "attribution SDK API key: 32 upper-case letters and digits");
    s.Declare("attribution.ad_network", T::Text, "",
              "built-in attribution: the ad network the install came from; empty: organic");
    s.Declare("attribution.click_id", T::Text, "", "built-in attribution: the click id of the install");
    s.Declare("attribution.delay", T::Float, "0",
              "built-in attribution: real seconds before the ad network is known");
    s.Declare("attribution.show_label", T::Bool, "false",
              "show the attribution data received in small print on the settings screen");
    s.Declare("ads.app_key", T::Text, "5e1f0c9a3", "ad SDK app key: 9 lower-case hexadecimal characters");
    s.Declare("ads.load_latency", T::Float, "0.5",
              "built-in ad network: seconds from a load request to its answer");
    s.Declare("ads.fill_rate", T::Float, "1", "built-in ad network: chance that a load finds an ad, 0 to 1");
    s.Declare("ads.video_length", T::Float, "15", "built-in ad network: seconds a rewarded video plays");
    s.Declare("ads.rewarded_close_delay", T::Float, "5",
              "built-in ad network: seconds before a rewarded video can be closed (early: no reward)");
    s.Declare("ads.interstitial_close_delay", T::Float, "3",
              "built-in ad network: seconds before an interstitial can be closed");
    s.Declare("ads.fail_load", T::Text, "",
              "built-in ad network: formats whose loads fail, comma-separated: rewarded_video, interstitial, "
              "banner");
    s.Declare("ads.fail_show", T::Text, "", "built-in ad network: formats whose shows fail, comma-separated");
    s.Declare("consent.publisher_code", T::Text, "PINATA-PLUNGE01",
              "consent tool publisher code: 15 letters and digits with one hyphen");
    s.Declare("consent.cmp_id", T::Int, "300", "consent string: the consent tool's CMP id (1 to 4095)");
    s.Declare("consent.cmp_version", T::Int, "1", "consent string: the consent tool's version (0 to 4095)");
    s.Declare("consent.vendor_list_version", T::Int, "150",
              "consent string: the vendor list version (1 to 4095)");
    s.Declare("consent.language", T::Text, "EN", "consent string: the dialogue's language, two letters");
    s.Declare("consent.publisher_cc", T::Text, "AA",
              "consent string: the publisher's country code, two letters");
    // The same start also drives GameGadgets::WallClock, so the promo screenshooters and the
    // text-file log follow the simulated time too. Each user ignores a value of 0 or below.
    s.Declare("clock.start", T::Int, "0",
              "wall-clock time at launch, seconds since 1970 UTC, for the consent string's times; 0: the "
              "system clock (headless runs start at 2026-01-01 00:00 UTC)");
    s.Declare("consent.fail", T::Bool, "false", "built-in consent tool: report an error instead of loading");
    // The toolkit's hub and the promo screenshots (docs/gadgets.md).
    s.Declare("gadgets.auto_promo", T::Bool, "false",
              "toolkit hub: screenshots of the game view into AutoPromoScreenshots on the desktop");
    s.Declare("gadgets.text_file_debug", T::Bool, "false",
              "toolkit hub: the text-file debug log, debug.txt in the data path");
    s.Declare("promo.screenshots", T::Bool, "false",
              "the game's own promo screenshooter (AutoPromoScreenshots on the desktop, logged)");
    // GameGadgets::Install checks this value even when the screenshots are off, so 0 stops the
    // launch in either case. The upper limit is the largest 32-bit integer, because the gadgets
    // store it as int32_t.
    s.Declare("promo.interval", T::Int, "1", "seconds of game time between promo screenshots, 1 or more");
}

// Wires everything with plain pointers and references to objects the scene owns, so nothing here
// is freed by hand. An exception from an installer or from GameGadgets::Install leaves the scene
// half built; Launch then reports it and ends the run.
void BuildScene(Engine& e) {
    InstallAttribution(e); // a bad key stops the launch before anything is opened
    InstallBackend(e);
    Scene& s = e.scene();
    // Every Awake waits until the whole scene is wired, as a stored scene would be.
    Scene::BuildBatch batch(s);
    InstallAdNetwork(e, s);
    InstallConsentTool(e, s);

    GameObject& cam = s.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().localPosition = {0, 0, -10};
    Camera& camera = cam.AddComponent<Camera>();
    camera.orthographicSize = kOrthographicSize;
    camera.backgroundColor = kShaftDark;
    cam.AddComponent<CameraEngine>();

    EventSystem& events = s.CreateObject("EventSystem").AddComponent<EventSystem>();

    // Everything the player can press sits under one group, which the sync overlay switches off.
    GameObject& gameUi = s.CreateObject("GameUI");
    CanvasGroup& uiGroup = gameUi.AddComponent<CanvasGroup>();

    GameObject& gmObj = s.CreateObject("GameManager");
    // Made before the screens because BuildRevive, BuildGameOver, BuildDialogs and BuildWorld
    // write their objects straight into its fields.
    GameManager& gm = gmObj.AddComponent<GameManager>();
    Labels labels;

    GameObject& menu = BuildMenu(s, gameUi, labels);
    // Each game screen starts switched off except the connection screen, which is left on and is
    // therefore the first one the player sees.
    menu.SetActive(false);
    GameObject& hud = BuildHud(s, gameUi, labels, camera);
    hud.SetActive(false);
    GameObject& revive = BuildRevive(s, gameUi, gm);
    revive.SetActive(false);
    GameObject& over = BuildGameOver(s, gameUi, gm, labels);
    over.SetActive(false);
    BuildDialogs(s, gameUi, gm);

    GameObject& connection = UiKit::Screen(s, "Connection", 20);
    connection.SetParent(&gameUi, false);
    UiKit::Icon(connection, "Connection_Backdrop", GameArt::MenuBackdrop(), {0, 0},
                {Canvas::kReferenceWidth, Canvas::kReferenceHeight})
        .keepProportions = false;
    UiKit::ShadowedLabel(connection, "Label_ConnectionTitle", "PINATA\nPLUNGE", {0, 440}, {1000, 330}, 150,
                         kGold);
    UiKit::Icon(connection, "Image_ConnectionPinata", GameArt::Pinata(), {0, 20}, {640, 640});
    GameObject* connecting =
        UiKit::ShadowedLabel(connection, "Label_Connecting", "Connecting...", {0, -480}, {900, 100}, 60)
            .gameObject()
            .parent();
    // What stops start-up, when something does: in place of "Connecting...", small enough for a path.
    Text& problem =
        UiKit::Label(connection, "Label_ConnectionProblem", "", {0, -440}, {1000, 280}, 38, kSoftText);
    problem.gameObject().SetActive(false);
    Image& meter =
        UiKit::FillBar(connection, "LoadingMeter", {0, -600}, {640, 36}, Color(0, 0, 0, 0.35f), kGold);
    // The bar starts empty. LoadingMeterEngine sits on the fill's own object and gets the image it
    // has to fill.
    meter.fillAmount = 0;
    meter.gameObject().AddComponent<LoadingMeterEngine>().fillImage = &meter;

    GameObject& update = UiKit::Dialog(s, "RequestUserToUpdateApplication", 30, {900, 1000}, "UPDATE");
    update.SetParent(&gameUi, false);
    UiKit::Label(update, "Label_UpdateRequired",
                 "This version of the game is too old to play on. Install the newest version to go on "
                 "with your progress, which is kept.",
                 {0, 170}, {800, 260}, 48);
    // Filled in once UPDATE is pressed: the store's address as text, for when no browser opens.
    Text& where = UiKit::Label(update, "Label_UpdateWhere", "", {0, -90}, {800, 200}, 36, kSoftText);
    where.gameObject().SetActive(false);
    // KeyboardControls presses this button by its name, as it does PLAY, MENU and the close
    // buttons. A rename here must be repeated in its lists, or the key stops working without any
    // error.
    UiKit::Button(update, "Button_Update", "UPDATE", {0, -330}, {480, 150}, kAccent, [] {
        if (auto* g = GameManager::Instance()) g->RedirectToAppStorePage();
    });
    update.SetActive(false);

    GameObject& mismatch = UiKit::Dialog(s, "DataMismatch", 40, {900, 760}, "DATA RESTORED");
    mismatch.SetParent(&gameUi, false);
    UiKit::Label(mismatch, "Label_DataMismatch",
                 "Your saved progress was changed outside the game, so it was restored.", {0, 60}, {800, 200},
                 52);
    UiKit::Button(mismatch, "Button_CloseDataMismatch", "OK", {0, -200}, {400, 150}, kAccent,
                  [] { WithGame(&GameManager::ShowHideDataMismatch, false); });
    mismatch.SetActive(false);

    // The overlay lies above everything, the banner too, and outside the blocked group; its spinner
    // and words sit in a badge at the top, clear of every screen's buttons.
    GameObject& buffer = UiKit::Screen(s, "SyncOverlay", kSyncOverlayOrder);
    UiKit::Panel(buffer, "SyncOverlay_Dim", {0, 0}, {Canvas::kReferenceWidth, Canvas::kReferenceHeight},
                 Color(0, 0, 0, 0.55f));
    GameObject& badge = UiKit::Card(buffer, "SyncOverlay_Badge", {0, 600}, {720, 150}, kPill, 75);
    badge.GetComponent<Image>()->raycastTarget = false;
    GameObject& spinner = UiKit::Panel(badge, "SyncOverlay_Spinner", {-270, 0}, {110, 110}, Color::White());
    spinner.GetComponent<Image>()->sprite = GameArt::Spinner();
    Text& syncLabel = UiKit::Label(badge, "Label_Synchronizing", "Saving...", {60, 0}, {520, 110}, 56);
    buffer.SetActive(false);
    // Up while a change the player earned waits for its save; presses go through it.
    GameObject& savingPending = UiKit::Screen(s, "SavingPending", 90);
    UiKit::Label(savingPending, "Label_SavingPending", "Saving pending...", {0, 890}, {900, 60}, 36,
                 kSoftText);
    savingPending.SetActive(false);

    gm.connection = &connection;
    gm.label_Connecting = connecting;
    gm.label_ConnectionProblem = &problem;
    gm.label_UpdateWhere = &where;
    gm.menu = &menu;
    gm.gameplay = &hud;
    gm.revive = &revive;
    gm.gameOver = &over;
    gm.dataMismatch = &mismatch;
    gm.requestUserToUpdateApplication = &update;
    gm.storePageAddress = e.settings().Text("store.page_url");
    WireLabels(gmObj.AddComponent<UIManager>(), labels);
    UpgradeModel& upgrades = gmObj.AddComponent<UpgradeModel>();
    // ShakeOnOpen has moved this label into a holder, so it is found by name and not through its
    // parent. If the name is not found, errorText simply stays unset.
    if (GameObject* errorLabel = s.Find("Label_Error")) upgrades.errorText = errorLabel->GetComponent<Text>();
    gmObj.AddComponent<AdManager>();
    s.CreateObject("AdCallbacks").AddComponent<AdCallbacks>(e.settings().Text("ads.app_key"));
    gmObj.AddComponent<PreventScreenCapture>();
    GameObject& soundObj = s.CreateObject("SoundManager");
    // One source shared by two users: MusicOnStart begins playback and GoSound gets the same
    // pointer as its bgm for the music switch. It loops at half volume.
    AudioSource& music = soundObj.AddComponent<AudioSource>(
        AudioSourceDef{.clip = SoundSynth::Music(), .volume = 0.5f, .loop = true});
    soundObj.AddComponent<MusicOnStart>().music = &music;
    SoundManager& sound = soundObj.AddComponent<SoundManager>();
    sound.audioClips = SoundSynth::Effects();
    // No bgm for the game's manager: the music follows the toolkit player's music switch only.
    sound.sound_Sprite = labels.soundIcon;
    sound.sound_On = GameArt::Speaker();
    sound.sound_Off = GameArt::SpeakerMuted();
    GoSound& goSound = s.CreateObject("GoSound").AddComponent<GoSound>();
    goSound.bgm = &music;
    if (GameObject* icon = s.Find("Button_ToggleMusic_Icon"))
        goSound.music_Image = icon->GetComponent<Image>();
    goSound.music_On = GameArt::Note();
    goSound.music_Off = GameArt::NoteMuted();
    s.CreateObject("CurrencyModel").AddComponent<CurrencyModel>();
    s.CreateObject("CapacityModel").AddComponent<CapacityModel>();
    TextMeshModel& floating = s.CreateObject("TextMeshModel").AddComponent<TextMeshModel>();
    floating.textMeshObj = Template("FloatingText", [](GameObject& root) {
        TextMesh& t = root.AddComponent<TextMesh>();
        t.color = kGold;
        t.fontSize = 0.42f;
        // One layer above the pinata, 6 against 5, so the floating numbers are not hidden behind
        // it or the items.
        t.sortingLayer = kLayerPinata + 1;
        root.AddComponent<TextMeshEngine>();
    });
    TransitionModel& transitions = s.CreateObject("TransitionModel").AddComponent<TransitionModel>();
    // The first pass builds the "DIVE!" overlay and fills sessionStart, the second builds "SWEET!"
    // and fills sessionEnd; the conditional at the end chooses which pointer is written. Order 60
    // puts both over the GameUI screens (10 to 40) and under the pause overlay (150). They stay
    // outside the GameUI group, so blocking that group does not affect them.
    for (bool start : {true, false}) {
        GameObject& overlay = UiKit::Screen(s, start ? "SessionStartOverlay" : "SessionEndOverlay", 60);
        UiKit::ShadowedLabel(overlay, start ? "Label_SessionStart" : "Label_SessionEnd",
                             start ? "DIVE!" : "SWEET!", {0, 200}, {1000, 240}, 160, kGold);
        overlay.SetActive(false);
        (start ? transitions.sessionStart : transitions.sessionEnd) = &overlay;
    }

    BuildWorld(s, cam, gm);
    GameGadgets::Install(e, s);

    // Desktop play: the player's pause of a run (with the HUD's pause button) and the keyboard.
    PauseMenu::Assemble(s, hud);
    s.CreateObject("KeyboardControls").AddComponent<KeyboardControls>();

    GameObject& syncObj = s.CreateObject("DataSyncBuffer");
    DataSyncBuffer& sync = syncObj.AddComponent<DataSyncBuffer>();
    sync.bufferCanvas = &buffer;
    // Only the spinner's object is handed over for turning, not the badge around it, so the words
    // beside it stay level.
    sync.rotatingBuffer = &spinner;
    sync.label_Synchronizing = &syncLabel;
    sync.uiCanvasGroup = &uiGroup;
    sync.eventSystem = &events;

    GameObject& sysObj = s.CreateObject("SystemMaster");
    SystemMaster& sm = sysObj.AddComponent<SystemMaster>();
    sm.pingURL = e.settings().Text("ping.url");
    CloudSaveSystem& cs = sysObj.AddComponent<CloudSaveSystem>();
    // Both components get the same address, so SystemMaster and CloudSaveSystem judge the
    // connection by the same check.
    cs.reachabilityURL = sm.pingURL;
    cs.savingPendingSign = &savingPending;
    sysObj.AddComponent<CMPManager>().publisherCode = e.settings().Text("consent.publisher_code");
    sysObj.AddComponent<AntiTamperGuard>();
    AttributionLiveOps& attribution = sysObj.AddComponent<AttributionLiveOps>();
    attribution.apiKey = e.settings().Text("attribution.api_key");
    if (GameObject* label = s.Find("Label_AttributionInfo")) {
        // With the label shown, the component gets the text to write into. Otherwise the pointer
        // stays unset and the object is switched off, so the small print cannot appear on the
        // settings screen.
        if (e.settings().Bool("attribution.show_label"))
            attribution.attributionText = label->GetComponent<Text>();
        else
            label->SetActive(false);
    }
}

} // namespace app
