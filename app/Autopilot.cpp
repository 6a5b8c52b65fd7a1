#include "app/Autopilot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Camera.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/AdSdk.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"
#include "providers/ads/BuiltInAdNetwork.h"

using namespace engine;

namespace app {

namespace {
enum class When {
    Always,
    VideoReady, // only while a rewarded video is ready: the offer pays nothing without one
    AdFinished, // an ad's close button once the ad has run its course (a video to its end)
    Affordable, // an upgrade whose price the menu shows within the coins it shows, in turn
};

struct Control {
    const char* name;
    bool once; // an offer: tried once while it stays up, since a tap without a video does nothing
    When when = When::Always;
};

// Whatever is on top first: an ad covers everything, then the consent dialogue, then the game's dialogs.
const Control kControls[] = {
    {"Ad_Close", false, When::AdFinished},
    {"Consent_AcceptAll", false},
    {"Consent_Save", false},
    {"Consent_CCPAConfirm", false},
    {"Button_CloseDataMismatch", false},
    {"Button_CloseError", false},
    {"Button_CloseSettings", false},
    {"Button_CloseManual", false},
    {"Button_WithoutEnemiesAccept", true, When::VideoReady},
    {"Button_WithoutEnemiesDecline", false}, // after the accept: when no video was ready, or it failed
    {"Button_Revive", true},
    {"Button_Triple", true},
    {"Button_BackToMenu", false},
    // Coins go into upgrades before the next run: that is what the runs are for.
    {"Button_UpgradeLength", false, When::Affordable},
    {"Button_UpgradeSize", false, When::Affordable},
    {"Button_Start", false},
};

// The whole number a label shows, whatever its digit grouping; -1 when it shows none.
long long LabelNumber(Engine& e, const char* name) {
    GameObject* obj = e.scene().Find(name);
    const Text* t = obj ? obj->GetComponent<Text>() : nullptr;
    if (!t) return -1;
    long long v = -1;
    for (char c : t->text())
        if (c >= '0' && c <= '9') v = (v < 0 ? 0 : v) * 10 + (c - '0');
    return v;
}

constexpr float kWall = 2.2f; // where items turn

bool Holds(When when) {
    AdSdk* sdk = AdSdk::Current();
    switch (when) {
    case When::Always:
        return true;
    case When::VideoReady:
        return sdk && sdk->IsRewardedVideoAvailable();
    case When::Affordable:
        return false; // asked of the bot itself (Autopilot::CanBuy)
    case When::AdFinished: {
        // A person watches the video until it says the reward is in; an interstitial goes at once.
        auto* house = dynamic_cast<BuiltInAdNetwork*>(sdk);
        return !house || !house->rewardedShowing() || house->rewardEarned();
    }
    }
    return false;
}
} // namespace

Autopilot::Autopilot(AutopilotDef def) : def_(def) {}

void Autopilot::BeforeFrame(Engine& e) {
    if (tapDown_) {
        // A finger stays down for a frame, as a real tap does.
        e.input().FeedUp(tapAt_.x, tapAt_.y);
        tapDown_ = false;
        return;
    }
    PlayerEngine* pinata = PlayerEngine::Instance();
    if (pinata && pinata->isActiveAndEnabled() && pinata->fixedRisingStateActive) {
        Steer(e, *pinata);
        return;
    }
    if (dragging_) {
        Lift(e);
        return;
    }
    lastSeen_.clear();
    TapWhatIsShown(e);
}

bool Autopilot::TapWhatIsShown(Engine& e) {
    for (const Control& c : kControls) {
        const bool holds = c.when == When::Affordable ? CanBuy(e, c.name) : Holds(c.when);
        if (!e.ui().ProbeControl(c.name).reached || !holds) {
            inView_[c.name] = 0;
            tappedOnce_.erase(c.name);
            continue;
        }
        if (c.once && tappedOnce_.count(c.name)) continue;
        const std::string name = c.name;
        const int wait = name == "Button_Start" ? def_.menuPauseFrames : def_.reactionFrames;
        if (++inView_[name] < wait) return false; // still taking in the screen
        inView_[name] = 0;
        if (c.once) tappedOnce_.insert(name);
        if (name == "Button_Start") ++runsStarted_;
        if (c.when == When::Affordable) {
            ++purchases_;
            nextLength_ = name != "Button_UpgradeLength";
        }
        Tap(e, name);
        return true;
    }
    return false;
}

bool Autopilot::CanBuy(Engine& e, const std::string& control) const {
    const long long coins = LabelNumber(e, "Label_TotalCurrency");
    const long long length = LabelNumber(e, "Label_LengthCost"), size = LabelNumber(e, "Label_SizeCost");
    const bool lengthFits = length >= 0 && coins >= length, sizeFits = size >= 0 && coins >= size;
    // Length and Size in turn; the other one when the one whose turn it is costs too much.
    if (control == "Button_UpgradeLength") return lengthFits && (nextLength_ || !sizeFits);
    return sizeFits && (!nextLength_ || !lengthFits);
}

void Autopilot::Tap(Engine& e, const std::string& control) {
    GameObject* obj = e.scene().Find(control);
    if (!obj) return;
    const Rect r = UiSystem::ScreenRectOf(*obj);
    tapAt_ = {r.x + r.width / 2, r.y + r.height / 2};
    e.input().FeedDown(tapAt_.x, tapAt_.y);
    tapDown_ = true;
    ++taps_;
    Trace::Event(
        "autopilot",
        {{"act", "tap"}, {"control", control}, {"x", std::lround(tapAt_.x)}, {"y", std::lround(tapAt_.y)}});
}

void Autopilot::Lift(Engine& e) {
    const float y = e.screenHeight() * def_.dragHeight;
    e.input().FeedUp(fingerX_, y);
    dragging_ = false;
    Trace::Event("autopilot", {{"act", "lift"}, {"x", std::lround(fingerX_)}});
}

float Autopilot::PredictX(float x, float speed, float seconds) {
    // Unfold the bounces: the walls mirror the path, a triangle wave of period 4 × kWall.
    const float period = 4 * kWall;
    float u = std::fmod(x + kWall + speed * seconds, period);
    if (u < 0) u += period;
    return u <= 2 * kWall ? u - kWall : 3 * kWall - u;
}

float Autopilot::ChooseTargetX(Engine& e, Vector3 p, float rise) {
    Camera* cam = Camera::Main();
    const float screenH = float(e.screenHeight());
    const double now = e.clock().time();
    auto onScreen = [&](Vector3 w) {
        if (!cam) return true;
        const Vector2 s = cam->WorldToScreenPoint(w);
        return s.y >= 0 && s.y <= screenH;
    };

    std::vector<Vector3> spikes;
    for (GameObject* o : e.scene().FindGameObjectsWithTag("Obstacle")) {
        const Vector3 q = o->transform().position();
        if (q.y > p.y - 0.6f && onScreen(q)) spikes.push_back(q);
    }
    // A straight path to (x, y) passes a spike when it comes within the clearance of one on the way.
    auto blocked = [&](float x, float y) {
        for (const Vector3& s : spikes) {
            if (s.y > y + 0.5f) continue;
            const float t = y > p.y ? std::clamp((s.y - p.y) / (y - p.y), 0.0f, 1.0f) : 1.0f;
            if (std::fabs(p.x + (x - p.x) * t - s.x) < def_.obstacleClearance) return true;
        }
        return false;
    };

    std::map<uint64_t, Sighting> seen;
    float bestX = 0, bestScore = -1;
    for (const char* tag : {"Item", "RareItem"}) {
        for (GameObject* o : e.scene().FindGameObjectsWithTag(tag)) {
            const Vector3 q = o->transform().position();
            seen[o->id()] = {q.x, now};
            if (q.y <= p.y + 0.1f || !onScreen(q)) continue;
            float drift = 0;
            if (auto it = lastSeen_.find(o->id()); it != lastSeen_.end() && now > it->second.time)
                drift = float((q.x - it->second.x) / (now - it->second.time));
            const float seconds = (q.y - p.y) / rise;
            const float x = std::clamp(PredictX(q.x, drift, seconds), -def_.fieldLimit, def_.fieldLimit);
            if (std::fabs(x - p.x) > def_.maxSideSpeed * 0.9f * seconds + 0.3f) continue; // out of reach
            if (blocked(x, q.y)) continue;
            const float score = (tag[0] == 'R' ? 5.0f : 1.0f) / (seconds + 0.3f);
            if (score > bestScore) bestScore = score, bestX = x;
        }
    }
    lastSeen_ = std::move(seen);
    float target = bestScore > 0 ? bestX : std::clamp(p.x, -1.0f, 1.0f);

    // A spike about to be met overrides everything: pass it on the side with room.
    for (const Vector3& s : spikes) {
        const float ahead = s.y - p.y;
        if (ahead < -0.4f || ahead > std::max(1.5f, rise * 0.45f)) continue;
        if (std::fabs(target - s.x) >= def_.obstacleClearance &&
            std::fabs(p.x - s.x) >= def_.obstacleClearance)
            continue;
        const float right = s.x + def_.obstacleClearance + 0.15f, left = s.x - def_.obstacleClearance - 0.15f;
        const bool rightFits = right <= def_.fieldLimit, leftFits = left >= -def_.fieldLimit;
        const bool goRight = rightFits && (!leftFits || std::fabs(right - p.x) <= std::fabs(left - p.x));
        target = goRight ? right : left;
        break;
    }
    return target;
}

void Autopilot::Steer(Engine& e, PlayerEngine& pinata) {
    GameObject& obj = pinata.gameObject();
    const Vector3 p = obj.transform().position();
    const Rigidbody2D* body = obj.GetComponent<Rigidbody2D>();
    const float rise = std::max(body ? body->velocity().y : 0.0f, 1.0f);

    const float target = ChooseTargetX(e, p, rise);
    const float side = std::clamp((target - p.x) * def_.steerGain, -def_.maxSideSpeed, def_.maxSideSpeed);
    // The game turns the finger's lead over the anchor into sideways speed in proportion to the
    // rise: 90 pixels of lead move it sideways as fast as it climbs.
    const float lead = std::clamp(side * 90 / rise, -def_.maxDragPixels, def_.maxDragPixels);

    const float w = float(e.screenWidth()), y = e.screenHeight() * def_.dragHeight;
    if (!dragging_) {
        // Put the finger down with room to drag the way it means to go.
        fingerX_ = anchorX_ = lead > 1 ? w * 0.3f : lead < -1 ? w * 0.7f : w * 0.5f;
        e.input().FeedDown(fingerX_, y);
        dragging_ = true;
        Trace::Event("autopilot", {{"act", "press"}, {"x", std::lround(fingerX_)}});
        return;
    }
    const float want = anchorX_ + lead;
    if (want < 8 || want > w - 8) {
        Lift(e); // out of room: lift and put the finger down again next frame
        return;
    }
    fingerX_ = want;
    e.input().FeedMove(fingerX_, y);
    // The anchor follows the finger by ten times the frame's game time, as the game moves it.
    const float k = std::clamp(e.clock().deltaTime() * 10, 0.0f, 1.0f);
    anchorX_ += (fingerX_ - anchorX_) * k;
}

} // namespace app
