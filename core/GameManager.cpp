/*
 * Switches screens and dialogs and leads a run from the start press to the game-over screen.
 * OnStartGamePressed resets the run's counters and starts StartNewSession, which waits for the
 * first-run manual and the without-enemies offer to close before LevelManager drops the pinata.
 * After the closing twitch, SessionEndProcedure clears the level and GameOver shows the result.
 * The revive and triple offers share one countdown routine, and the flags reviveOfferOpen_ and
 * tripleOfferOpen_ settle whether a reward that arrives later still counts. Scene references and
 * the other managers may be null, so they are tested where they are used.
 */
#include "core/GameManager.h"

#include <exception>

#include "backend/CloudSaveSystem.h"
#include "backend/LocalSaveSystem.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/LevelManager.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "core/UIManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/io/Application.h"
#include "platform/ui/GraphicRaycaster.h"
#include "services/AdManager.h"
#include "services/AntiTamperGuard.h"

GameManager* GameManager::instance = nullptr;

namespace {
constexpr float kOfferSeconds = 4;        // countdown of each offer, scaled time
constexpr float kBlinkThreshold = 2;      // seconds left when the bar starts blinking
constexpr double kBlinkSeconds = 2;       // scaled game clock
constexpr double kBlinkHalfPeriod = 0.1;  // real seconds
constexpr double kOfferGrace = 1;         // real seconds the empty bar stays up
constexpr double kCloseManualDelay = 2.5; // real seconds before a first-run manual can be closed
constexpr double kNoVideoSeconds = 2;     // real seconds the "No video right now" notice stays

void Play(const char* key, SoundManager::Rnd rnd, float volume, float pitch) {
    if (auto* sound = SoundManager::Instance()) sound->PlaySound(key, rnd, volume, false, pitch);
}

void SetAlpha(engine::Image* bar, float alpha) {
    if (bar) bar->color.a = alpha;
}

void EndAscend() {
    if (auto* player = PlayerEngine::Instance()) player->EndAscend();
}

// The ad counts raise a configuration error (a zero frequency); the run must still go on past them.
template <class F> void CountAd(const char* what, F count) {
    // Only exceptions derived from std::exception are caught below; anything else passes on to the
    // caller.
    AdManager* ads = AdManager::Instance();
    if (!ads) return;
    try {
        count(*ads);
    } catch (const std::exception& ex) {
        engine::Log::Error(std::string("GameManager: ") + what + " failed, going on without it - " +
                           ex.what());
    }
}
} // namespace

void GameManager::Awake() {
    instance = this;
    engine::Engine::Current().SetTargetFrameRate(60);
}

void GameManager::OnDestroy() {
    // A newer instance may already have taken the pointer in its Awake, so only the current holder
    // clears it.
    if (instance == this) instance = nullptr;
}

// --- screens ------------------------------------------------------------------------------------

void GameManager::ScreenOn(Objects screens) {
    for (auto* s : screens)
        if (s) s->SetActive(true);
}

void GameManager::ScreenOff(Objects screens) {
    for (auto* s : screens)
        if (s) s->SetActive(false);
}

void GameManager::ButtonOn(Objects buttons) {
    ScreenOn(buttons);
}

void GameManager::ButtonOff(Objects buttons) {
    ScreenOff(buttons);
}

void GameManager::InfoOn(Objects Infos) {
    ScreenOn(Infos);
}

void GameManager::InfoOFF(Objects Infos) {
    ScreenOff(Infos);
}

void GameManager::RaycastOn(Objects screens) {
    RaycastViaStatus(false, screens);
}

void GameManager::RaycastOff(Objects screens) {
    RaycastViaStatus(true, screens);
}

// The status is that of a dialog, not of the raycasters: true means one is up, so the raycasters
// are switched off. That is why RaycastOn passes false and RaycastOff passes true. An object
// without a raycaster is left alone.
void GameManager::RaycastViaStatus(bool status, Objects screens) {
    for (auto* s : screens)
        if (s)
            if (auto* r = s->GetComponent<engine::GraphicRaycaster>()) r->SetEnabled(!status);
}

void GameManager::SwitchScreen(Objects from, Objects to) {
    ScreenOff(from);
    ScreenOn(to);
}

void GameManager::InitializeGameContent() {
    SwitchScreen({connection}, {menu});
    if (UIManager::Instance()) UIManager::Instance()->RefreshMenu();
}

void GameManager::ShowConnectionProblem(const std::string& text) {
    if (label_ConnectionProblem) {
        label_ConnectionProblem->SetText(text);
        label_ConnectionProblem->gameObject().SetActive(!text.empty());
    }
    if (label_Connecting) label_Connecting->SetActive(text.empty());
}

void GameManager::ShowConnectionRetrying(bool retrying) {
    if (!label_Connecting) return;
    const std::string text = retrying ? "No connection — retrying" : "Connecting...";
    // The label and its shadow.
    for (engine::GameObject* part : label_Connecting->children())
        if (auto* t = part->GetComponent<engine::Text>()) t->SetText(text);
}

void GameManager::RequestUserToUpdateApplication() {
    ScreenOn({requestUserToUpdateApplication});
}

std::string GameManager::StorePageURL() const {
    return storePageAddress + engine::Application::identifier();
}

void GameManager::RedirectToAppStorePage() {
    const std::string url = StorePageURL();
    const bool opened = engine::Application::OpenURL(url);
    // A browser that was started may still fail to show the page: the address stays readable either way.
    if (label_UpdateWhere) {
        label_UpdateWhere->SetText(opened ? "Opening the store page. If no browser opens, get it at:\n" + url
                                          : "No browser could be opened. Get the new version at:\n" + url);
        label_UpdateWhere->gameObject().SetActive(true);
    }
}

// --- dialogs ------------------------------------------------------------------------------------

void GameManager::ShowHideDataMismatch(bool status) {
    if (dataMismatch) dataMismatch->SetActive(status);
    RaycastViaStatus(status, {menu});
}

void GameManager::ShowHideManual(bool status) {
    Play("Click", SoundManager::Rnd::Low, 0.7f, 1);
    if (button_CloseManual) button_CloseManual->SetActive(status);
    if (manual) manual->SetActive(status);
    RaycastViaStatus(status, {menu});
}

void GameManager::ShowHideError(bool status) {
    Play(status ? "Error" : "Click", SoundManager::Rnd::Low, 0.7f, 1);
    if (error) error->SetActive(status);
    RaycastViaStatus(status, {menu});
}

void GameManager::ShowHideSettings(bool status) {
    Play("Click", SoundManager::Rnd::Low, 0.7f, 1);
    if (settings) settings->SetActive(status);
    RaycastViaStatus(status, {menu});
}

void GameManager::ShowHideWithoutEnemies(bool status) {
    if (status) Play("RushRV", SoundManager::Rnd::Low, 0.7f, 1);
    if (withoutEnemies) withoutEnemies->SetActive(status);
    RaycastViaStatus(status, {menu});
}

// --- a run --------------------------------------------------------------------------------------

void GameManager::OnStartGamePressed() {
    // Currency and capacity are set before the two refresh calls below, so these work from the new
    // run's values. Without a cloud record the capacity starts at 0.
    if (auto* currency = CurrencyModel::Instance()) currency->SetProtectedDuringCurrency(0);
    const auto record = CloudSaveSystem::cloudSaveData;
    if (auto* capacity = CapacityModel::Instance())
        capacity->remainingCapacity = record ? record->SizeLevel : 0;
    if (auto* ui = UIManager::Instance()) {
        ui->RefreshDuringCapacity();
        ui->RefreshDuringEarnedDisplay();
    }
    // With its raycaster off the menu, still visible at this point, takes no second start press.
    // OnBackToMenu turns it on again after the run.
    RaycastOff({menu});
    ScreenOn({gameplayBackground});
    (void)StartRoutine(StartNewSession());
}

engine::Routine GameManager::StartNewSession() {
    // A settings file that holds something else still loads (as the defaults), so the run always goes on.
    localSaveData = LocalSaveSystem::Load();
    if (localSaveData.showTutorial) {
        ScreenOff({menu});
        // Stored before the manual shows, so quitting with it open never shows it again.
        localSaveData.showTutorial = false;
        LocalSaveSystem::Save(localSaveData);
        // ShowHideManual also shows the close button, so the button can be hidden only after this
        // call. DelayCloseManualButton brings it back after 2.5 real seconds.
        ShowHideManual(true);
        // A first-time player reads a moment before the manual can be closed.
        if (button_CloseManual) button_CloseManual->SetActive(false);
        (void)StartRoutine(DelayCloseManualButton());
        // The session rests here until the manual is closed. A missing manual satisfies the
        // condition, so an unassigned reference does not hold up the run for good.
        engine::GameObject* dialog = manual;
        co_await engine::WaitUntil([dialog] { return !dialog || !dialog->activeSelf(); });
    }

    CountAd("CountWithoutEnemies", [](AdManager& ads) { ads.CountWithoutEnemies(); });
    // If the offer is not up by now, the condition already holds and nothing delays the run. The
    // choice made in the dialog is not looked at here.
    engine::GameObject* offer = withoutEnemies;
    co_await engine::WaitUntil([offer] { return !offer || !offer->activeSelf(); });

    Play("StartGame", SoundManager::Rnd::Low, 0.7f, 1.3f);
    if (auto* level = LevelManager::Instance()) (void)level->StartRoutine(level->DescendPlayerMotion());
}

engine::Routine GameManager::DelayCloseManualButton() {
    co_await engine::WaitForSecondsRealtime(kCloseManualDelay);
    if (button_CloseManual) button_CloseManual->SetActive(true);
}

engine::Routine GameManager::SessionEndProcedure() {
    // PinataTwitchMotion starts this as its last step. Waiting a frame lets it finish before
    // DestroyLevel removes the pinata it was moving.
    co_await engine::NextFrame{};
    if (auto* level = LevelManager::Instance()) level->DestroyLevel();
    GameOver();
}

// Closes both offers first, so a reward still on its way is dropped. GameOverSaveDuringCoins is
// called before the triple offer opens, so it does not depend on how that offer ends.
void GameManager::GameOver() {
    reviveOfferOpen_ = false;
    tripleOfferOpen_ = false;
    ScreenOff({revive, gameplay, gameplayBackground, label_NoVideo, label_GameOverNoVideo});
    ScreenOn({gameOver});
    ButtonOff({button_Triple, button_BackToMenu});
    InfoOFF({info_Tripled});
    InfoOn({info_YouEarned});
    if (auto* currency = CurrencyModel::Instance()) currency->GameOverSaveDuringCoins();
    if (auto* ui = UIManager::Instance()) (void)StartRoutine(ui->RefreshGameOver());
    // A player the guard has marked watches its video instead of the interstitial.
    if (!AntiTamperGuard::PlayPenaltyAtGameOver())
        CountAd("CountInter", [](AdManager& ads) { ads.CountInter(); });

    // Three times nothing is nothing: a run that earned 0 is not offered a video that would pay 0.
    const bool earned = CurrencyModel::Instance() && CurrencyModel::Instance()->ProtectedDuringCurrency() > 0;
    if (!earned) engine::Log::Info("GameManager: the run earned nothing; no triple offer.");
    // Either the triple button or the way back to the menu is shown, not both; the second appears
    // once the triple is paid, declined or timed out.
    if (earned && AdManager::Instance() && AdManager::Instance()->IsRewardedReady()) {
        ButtonOn({button_Triple});
        tripleOfferOpen_ = true;
        // Unlike a revive countdown, the triple one does not stop earlier meters itself, so that
        // is done here, before the handle is replaced. A revive meter left running would otherwise
        // go on to end the ascent.
        ResetMeterActiveCorountines();
        tripleMeterCor = StartRoutine(ActivateTripleMeter(kOfferSeconds));
    } else {
        ButtonOn({button_BackToMenu});
    }
}

void GameManager::OnBackToMenu() {
    tripleOfferOpen_ = false;
    Play("Click", SoundManager::Rnd::Low, 0.7f, 1);
    ScreenOff({gameplay, gameOver});
    ScreenOn({menu});
    RaycastOn({menu});
}

// --- offers -------------------------------------------------------------------------------------

void GameManager::OfferRevive() {
    if (!AdManager::Instance() || !AdManager::Instance()->IsRewardedReady()) {
        EndAscend();
        return;
    }
    ScreenOn({revive});
    reviveOfferOpen_ = true;
    reviveMeterCor = StartRoutine(ActivateReviveMeter(kOfferSeconds));
    if (auto* player = PlayerEngine::Instance()) player->fixedRisingStateActive = false;
}

void GameManager::ShowNoVideo() {
    // While the revive offer is open the notice belongs on it, otherwise on the game-over screen.
    engine::GameObject* notice = reviveOfferOpen_ ? label_NoVideo : label_GameOverNoVideo;
    if (!notice) return;
    ScreenOff({label_NoVideo, label_GameOverNoVideo});
    // An earlier timer would hide the new notice too soon: after presses at 0 and 1.5 seconds it
    // would vanish at 2 instead of 3.5.
    StopRoutine(noVideoCor);
    ScreenOn({notice});
    noVideoCor = StartRoutine(HideNoVideoLater(notice));
}

engine::Routine GameManager::HideNoVideoLater(engine::GameObject* notice) {
    co_await engine::WaitForSecondsRealtime(kNoVideoSeconds);
    ScreenOff({notice});
}

void GameManager::RevivePlayer() {
    // After the countdown has closed the offer the pinata is twitching or gone: nothing to revive.
    if (!reviveOfferOpen_) {
        engine::Log::Info("GameManager: a revive reward arrived after its offer had closed; ignored.");
        return;
    }
    // The flag drops before anything else, so a repeated report finds the offer closed. Stopping
    // the meters keeps the countdown from ending the ascent after the revive.
    reviveOfferOpen_ = false;
    if (auto* player = PlayerEngine::Instance()) player->fixedRisingStateActive = true;
    ResetMeterActiveCorountines();
    ScreenOff({revive});
    if (auto* cloud = CloudSaveSystem::Instance())
        (void)StartRoutine(cloud->SafeModify(ChangeList{{"RvCount", engine::DocValue(1)}}));
    Play("Revive", SoundManager::Rnd::None, 0.7f, 1);
}

void GameManager::GameOverTriple() {
    // Paid once per game over, and only while its button is offered: a repeated or late report is dropped.
    if (!tripleOfferOpen_) {
        engine::Log::Info("GameManager: a triple reward arrived while no triple was offered; ignored.");
        return;
    }
    tripleOfferOpen_ = false;
    Play("Triple", SoundManager::Rnd::None, 0.7f, 1);
    // Stops the countdown before it can reach TripleDeclined, which would swap the tripled notice
    // back for the plain one.
    ResetMeterActiveCorountines();
    ButtonOff({button_Triple});
    ButtonOn({button_BackToMenu});
    InfoOn({info_Tripled});
    InfoOFF({info_YouEarned});
    if (auto* currency = CurrencyModel::Instance()) currency->TripleAndSaveDuringCoins();
    if (auto* ui = UIManager::Instance()) (void)StartRoutine(ui->RefreshGameOver());
}

void GameManager::TripleDeclined() {
    tripleOfferOpen_ = false;
    ResetMeterActiveCorountines();
    ButtonOff({button_Triple});
    InfoOFF({info_Tripled});
    InfoOn({info_YouEarned});
    ButtonOn({button_BackToMenu});
}

// Blinks are stopped along with the countdowns, since a blink is a routine of its own and could
// outlive the countdown that started it.
void GameManager::ResetMeterActiveCorountines() {
    StopRoutine(reviveMeterCor);
    StopRoutine(reviveBlinkCor);
    StopRoutine(tripleMeterCor);
    StopRoutine(tripleBlinkCor);
}

engine::Routine GameManager::ActivateReviveMeter(float duration) {
    return MeterCountdown(Offer::Revive, duration);
}

engine::Routine GameManager::ActivateTripleMeter(float duration) {
    return MeterCountdown(Offer::Triple, duration);
}

engine::Routine GameManager::BlinkReviveMeter() {
    return BlinkMeter(reviveFillBar);
}

engine::Routine GameManager::BlinkTripleMeter() {
    return BlinkMeter(tripleFillBar);
}

// Empties the bar over the duration, then closes the offer unless a reward has stopped the routine
// first. For a 4 second offer the bar stands at 0.75 after 1 second, and blinking starts on the
// first frame with less than 2 seconds left.
engine::Routine GameManager::MeterCountdown(Offer offer, float duration) {
    const bool forRevive = offer == Offer::Revive;
    // Runs inside the start call, before the caller stores the new handle: it stops earlier offers only.
    if (forRevive) ResetMeterActiveCorountines();
    engine::Image* bar = forRevive ? reviveFillBar : tripleFillBar;
    bool& blinking = forRevive ? reviveMeterBlinking : tripleMeterBlinking;
    if (bar) bar->fillAmount = 1;
    // A blink stopped half way leaves the bar at half alpha, so a new countdown restores it.
    SetAlpha(bar, 1);
    blinking = false;

    // Scaled time: the bar stands still while a transaction freezes play.
    float currentTime = 0;
    while (currentTime < duration) {
        currentTime += engine::Time::deltaTime();
        if (bar) bar->fillAmount = engine::Clamp01(1 - currentTime / duration);
        if (duration - currentTime < kBlinkThreshold && !blinking) {
            blinking = true;
            if (forRevive)
                reviveBlinkCor = StartRoutine(BlinkReviveMeter());
            else
                tripleBlinkCor = StartRoutine(BlinkTripleMeter());
        }
        co_await engine::NextFrame{};
    }
    // The offer's flag is still set during this wait, so a reward that comes in now is paid and
    // stops this routine before the lines below.
    co_await engine::WaitForSecondsRealtime(kOfferGrace);

    if (forRevive) {
        reviveOfferOpen_ = false;
        ScreenOff({revive});
        EndAscend();
    } else {
        TripleDeclined();
    }
}

// The length is measured on scaled time but the waits are real, so the bar goes on blinking while
// play is frozen. One cycle takes 0.2 real seconds, which gives about ten cycles at normal speed.
engine::Routine GameManager::BlinkMeter(engine::Image* bar) {
    Play("RushRV", SoundManager::Rnd::None, 1, 1);
    const double startTime = engine::Time::time();
    while (engine::Time::time() - startTime < kBlinkSeconds) {
        SetAlpha(bar, 0.5f);
        co_await engine::WaitForSecondsRealtime(kBlinkHalfPeriod);
        SetAlpha(bar, 1);
        co_await engine::WaitForSecondsRealtime(kBlinkHalfPeriod);
    }
}
