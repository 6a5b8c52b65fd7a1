#include <stdexcept>

#include "app/DefaultConfig.h"
#include "app/Launcher.h"
#include "app/UiKit.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "backend/SystemMaster.h"
#include "core/GameManager.h"
#include "core/UIManager.h"
#include "core/UpgradeModel.h"
#include "platform/Camera.h"
#include "platform/CanvasGroup.h"
#include "platform/EmbeddedBackend.h"
#include "platform/Engine.h"
#include "platform/EventSystem.h"
#include "platform/Image.h"
#include "platform/Painter.h"
#include "platform/RectTransform.h"
#include "platform/Text.h"
#include "services/AdManager.h"
#include "services/AntiTamperGuard.h"
#include "services/AttributionLiveOps.h"
#include "services/CMPManager.h"
#include "services/PreventScreenCapture.h"

using namespace engine;

namespace app {

namespace {
const Color kBackdrop = Color::Rgb(38, 24, 64);
const Color kAccent = Color::Rgb(232, 62, 140);
const Color kGold = Color::Rgb(255, 214, 64);

std::shared_ptr<Sprite> SpinnerSprite() {
    Painter p(128, 128);
    p.Ring({64, 64}, 52, 12, Color(1, 1, 1, 0.25f));
    p.Circle({64, 12}, 12, kGold);
    p.Circle({110, 40}, 9, Color(1, 0.84f, 0.25f, 0.7f));
    p.Circle({110, 90}, 7, Color(1, 0.84f, 0.25f, 0.45f));
    return p.ToSprite(128);
}

void InstallBackend(Engine& e) {
    const std::string kind = e.settings().Text("backend");
    if (kind != "embedded")
        throw std::invalid_argument("setting 'backend' must be 'embedded', got '" + kind + "'");
    EmbeddedBackendDef def;
    def.seedIfMissing.emplace_back("Data/All Data", DocValue::parse(DefaultConfigText()));
    e.SetBackend(std::make_unique<EmbeddedBackend>(def));
}
} // namespace

void DeclareSettings(Settings& s) {
    using T = Settings::Type;
    s.Declare("audio", T::Text, "auto", "window run's sound output: auto, null or none");
    s.Declare("screen.width", T::Int, "540", "headless screen width in pixels");
    s.Declare("screen.height", T::Int, "960", "headless screen height in pixels");
    s.Declare("backend", T::Text, "embedded", "backend SDK: embedded (a local store in the data path)");
    s.Declare(
        "ping.url", T::Text, "",
        "reachability URL pinged with HEAD requests; empty: the embedded store answers while it is open");
    s.Declare("store.url", T::Text, "https://store.pinatastudio.example/store/apps/details?id=",
              "the store's app-details address; the app identifier is appended");
    s.Declare("attribution.api_key", T::Text, "P1NATAPLUNGEATTRIBUTIONKEY000001",
              "attribution SDK API key: 32 upper-case letters and digits");
}

void BuildScene(Engine& e) {
    InstallBackend(e);
    Scene& s = e.scene();
    // Every Awake waits until the whole scene is wired, as a stored scene would be.
    Scene::BuildBatch batch(s);

    GameObject& cam = s.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().localPosition = {0, 0, -10};
    Camera& camera = cam.AddComponent<Camera>();
    camera.orthographicSize = 5;
    camera.backgroundColor = kBackdrop;

    EventSystem& events = s.CreateObject("EventSystem").AddComponent<EventSystem>();

    // Everything the player can press sits under one group, which the sync overlay switches off.
    GameObject& gameUi = s.CreateObject("GameUI");
    CanvasGroup& uiGroup = gameUi.AddComponent<CanvasGroup>();

    GameObject& menu = UiKit::Screen(s, "Menu", 10);
    menu.SetParent(&gameUi, false);
    UiKit::Label(menu, "Label_Title", "Pinata Plunge", {0, 520}, {1000, 260}, 130, kGold, true);
    UiKit::Button(menu, "Button_Start", "START", {0, -250}, {520, 170}, kAccent, [] {});
    menu.SetActive(false);

    GameObject& connection = UiKit::Screen(s, "Connection", 20);
    connection.SetParent(&gameUi, false);
    UiKit::Panel(connection, "Connection_Backdrop", {0, 0}, {1080, 1920}, kBackdrop);
    UiKit::Label(connection, "Label_ConnectionTitle", "Pinata Plunge", {0, 520}, {1000, 260}, 130, kGold,
                 true);
    UiKit::Label(connection, "Label_Connecting", "Connecting...", {0, -300}, {900, 100}, 60);

    GameObject& update = UiKit::Screen(s, "RequestUserToUpdateApplication", 30);
    update.SetParent(&gameUi, false);
    UiKit::Panel(update, "Update_Panel", {0, 0}, {900, 700}, Color::Rgb(60, 40, 96));
    UiKit::Label(update, "Label_UpdateRequired", "A new version is required to play.", {0, 150}, {800, 240},
                 60, Color::White(), true);
    UiKit::Button(update, "Button_Update", "UPDATE", {0, -180}, {480, 150}, kAccent, [] {
        if (auto* gm = GameManager::Instance()) gm->RedirectToAppStorePage();
    });
    update.SetActive(false);

    GameObject& mismatch = UiKit::Screen(s, "DataMismatch", 40);
    mismatch.SetParent(&gameUi, false);
    UiKit::Panel(mismatch, "DataMismatch_Panel", {0, 0}, {900, 700}, Color::Rgb(60, 40, 96));
    UiKit::Label(mismatch, "Label_DataMismatch", "Your saved data did not match and was restored.", {0, 150},
                 {800, 240}, 56, Color::White(), true);
    UiKit::Button(mismatch, "Button_CloseDataMismatch", "OK", {0, -180}, {400, 150}, kAccent, [] {
        if (auto* gm = GameManager::Instance()) gm->ShowHideDataMismatch(false);
    });
    mismatch.SetActive(false);

    // The overlay lies above everything and outside the blocked group.
    GameObject& buffer = UiKit::Screen(s, "SyncOverlay", 100);
    UiKit::Panel(buffer, "SyncOverlay_Dim", {0, 0}, {1080, 1920}, Color(0, 0, 0, 0.55f));
    GameObject& spinner = UiKit::Panel(buffer, "SyncOverlay_Spinner", {0, 0}, {200, 200}, Color::White());
    spinner.GetComponent<Image>()->sprite = SpinnerSprite();
    UiKit::Label(buffer, "Label_Synchronizing", "Saving...", {0, -200}, {800, 100}, 56);
    buffer.SetActive(false);

    GameObject& gmObj = s.CreateObject("GameManager");
    GameManager& gm = gmObj.AddComponent<GameManager>();
    gm.connection = &connection;
    gm.menu = &menu;
    gm.dataMismatch = &mismatch;
    gm.requestUserToUpdateApplication = &update;
    gm.storePageAddress = e.settings().Text("store.url");
    gmObj.AddComponent<UIManager>();
    gmObj.AddComponent<UpgradeModel>();
    gmObj.AddComponent<AdManager>();
    gmObj.AddComponent<PreventScreenCapture>();

    GameObject& syncObj = s.CreateObject("DataSyncBuffer");
    DataSyncBuffer& sync = syncObj.AddComponent<DataSyncBuffer>();
    sync.bufferCanvas = &buffer;
    sync.rotatingBuffer = &spinner;
    sync.uiCanvasGroup = &uiGroup;
    sync.eventSystem = &events;

    GameObject& sysObj = s.CreateObject("SystemMaster");
    SystemMaster& sm = sysObj.AddComponent<SystemMaster>();
    sm.pingURL = e.settings().Text("ping.url");
    CloudSaveSystem& cs = sysObj.AddComponent<CloudSaveSystem>();
    cs.reachabilityURL = sm.pingURL;
    sysObj.AddComponent<CMPManager>();
    sysObj.AddComponent<AntiTamperGuard>();
    sysObj.AddComponent<AttributionLiveOps>().apiKey = e.settings().Text("attribution.api_key");
}

} // namespace app
