/*
 * Runs a consent flow on the player's device: a start call begins a timed load, and Update later
 * finishes it, then either reports the kept consent string or shows the dialogue. The two
 * button-driven screens edit plain switch arrays, and an answer turns those into a consent string
 * or a US privacy string. The answer goes into the in-memory state first, then to the JSON file,
 * then to the app as events. Events go through one queue that Update delivers, so the app's
 * handlers do not run inside the button press. The kept state is read from disk on first need and
 * shared by the screens, the getters and the saving code.
 */
#include "providers/consent/BuiltInConsent.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base/Clock.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/io/AtomicFile.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace engine {

namespace {

// Index 0 holds purpose 1, so a lookup subtracts one. The order must follow the purpose numbers,
// as the dialogue prints the number beside the name.
constexpr const char* kPurposeNames[BuiltInConsent::kPurposeCount] = {
    "Store and/or access information on a device",
    "Use limited data to select advertising",
    "Create profiles for personalised advertising",
    "Use profiles to select personalised advertising",
    "Create profiles to personalise content",
    "Use profiles to select personalised content",
    "Measure advertising performance",
    "Measure content performance",
    "Understand audiences through statistics or combinations of data from different sources",
    "Develop and improve services",
    "Use limited data to select content",
};

constexpr const char* kInvalidCode =
    "consent tool: publisher code must be 15 characters: letters and digits with one hyphen";
constexpr const char* kCouldNotStart = "consent tool could not start";
// Version 1 with no vendors beyond the IAB list: the dialogue asks about none.
constexpr const char* kAdditionalConsent = "1~";
constexpr int kStateFormat = 1;

const Color kBackdrop(0.02f, 0.02f, 0.05f, 0.65f);
const Color kCard = Color::Rgb(250, 248, 244);
const Color kInk = Color::Rgb(34, 34, 46);
const Color kPrimary = Color::Rgb(38, 92, 204);
const Color kSecondary = Color::Rgb(112, 118, 136);
const Color kOn = Color::Rgb(44, 160, 88);
const Color kOff = Color::Rgb(150, 150, 162);

// Both ends are allowed: with 1 to 4095, the values 1 and 4095 pass while 0 and 4096 throw.
void CheckRange(const char* setting, int value, int lo, int hi) {
    if (value < lo || value > hi)
        throw std::invalid_argument("consent tool: " + std::string(setting) + " must be " +
                                    std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                                    std::to_string(value));
}

// Works on its own copy and returns it in capitals, so "en" comes back as "EN". Only plain a to z
// are raised, which keeps the result independent of the locale; anything but two letters throws.
std::string TwoLetters(const char* setting, std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (s.size() != 2 || s[0] < 'A' || s[0] > 'Z' || s[1] < 'A' || s[1] > 'Z')
        throw std::invalid_argument("consent tool: " + std::string(setting) + " must be two letters, not '" +
                                    s + "'");
    return s;
}

// "1" (version), notice given, opted out of sale or not, not under the service-provider agreement.
bool ValidUsPrivacy(const std::string& s) {
    // Empty means the question was not answered yet, which is a valid state to load.
    if (s.empty()) return true;
    if (s.size() != 4 || s[0] != '1') return false;
    // Position 0 was checked as the version, so the loop covers the other three: "1YNN" passes,
    // "1YXN" fails on the X.
    for (size_t i = 1; i < 4; ++i)
        if (s[i] != 'Y' && s[i] != 'N' && s[i] != '-') return false;
    return true;
}

// Builds a text of count characters where position i stands for number i + 1. With count 4 and
// only index 2 on, the result is "0010".
std::string Flags(size_t count, const std::function<bool(size_t)>& on) {
    std::string out(count, '0');
    for (size_t i = 0; i < count; ++i)
        if (on(i)) out[i] = '1';
    return out;
}

// Turns bit positions into purpose numbers: bits 0 and 2 set give [1, 3]. The size is a template
// parameter, so it follows the width of the bitset it is given.
template <size_t N> nlohmann::json PurposeList(const std::bitset<N>& bits) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < N; ++i)
        if (bits[i]) list.push_back(i + 1);
    return list;
}

void SetToggle(GameObject* toggle, bool on, const std::string& caption) {
    // A missing toggle is normal here: the dialogue may not be built yet, and purposes without
    // legitimate interest have no second switch.
    if (!toggle) return;
    if (Image* img = toggle->GetComponent<Image>()) img->color = on ? kOn : kOff;
    if (Text* t = toggle->GetComponentInChildren<Text>(true)) t->SetText(caption + (on ? "ON" : "OFF"));
}

} // namespace

// The one place that decides this: building the switches, presetting them and answering all ask
// here, so a change reaches all three. Numbers outside the list, such as 0 or 12, also give false.
bool BuiltInConsent::AllowsLegitimateInterest(int purpose) {
    switch (purpose) {
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        return true;
    default:
        return false;
    }
}

const char* BuiltInConsent::PurposeName(int purpose) {
    // Guards the table index; a number outside the range gives an empty name rather than a read
    // past the table.
    if (purpose < 1 || purpose > kPurposeCount) return "";
    return kPurposeNames[purpose - 1];
}

TcfData BuiltInConsent::DataOf(const std::string& tcString, const TcString& tc, bool gdprApplies) {
    TcfData d;
    d.tcString = tcString;
    d.gdprApplies = gdprApplies;
    d.cmpSdkId = tc.cmpId;
    d.cmpSdkVersion = tc.cmpVersion;
    d.policyVersion = tc.tcfPolicyVersion;
    // At least the purposes the dialogue asks about; more only when the string sets them.
    auto purposeCount = [](const std::bitset<24>& b) {
        size_t n = kPurposeCount;
        // Finds the highest set bit past the minimum. With nothing set above purpose 11 the length
        // stays 11; if bit 12 is set, which is purpose 13, it becomes 13.
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i]) n = std::max(n, i + 1);
        return n;
    };
    d.purposeConsents =
        Flags(purposeCount(tc.purposesConsent), [&](size_t i) { return tc.purposesConsent[i]; });
    d.purposeLegitimateInterests = Flags(purposeCount(tc.purposesLITransparency),
                                         [&](size_t i) { return tc.purposesLITransparency[i]; });
    // The set is sorted, so its last element is the highest id and gives the length: {1, 3}
    // becomes "101". An empty set gives an empty text, and the check is needed because rbegin may
    // not be dereferenced then.
    auto vendorFlags = [](const std::set<int>& ids) {
        return Flags(ids.empty() ? 0 : size_t(*ids.rbegin()),
                     [&](size_t i) { return ids.count(int(i) + 1) != 0; });
    };
    d.vendorConsents = vendorFlags(tc.vendorConsents);
    d.vendorLegitimateInterests = vendorFlags(tc.vendorLegitimateInterests);
    return d;
}

// The checks run on the moved-in def_, not on the parameter, which is already moved from. Any
// failure throws, so no component exists with settings out of range; the two codes are stored back
// in capitals.
BuiltInConsent::BuiltInConsent(BuiltInConsentDef def) : def_(std::move(def)) {
    CheckRange("cmpId", def_.cmpId, 1, 4095);
    CheckRange("cmpVersion", def_.cmpVersion, 0, 4095);
    CheckRange("vendorListVersion", def_.vendorListVersion, 1, 4095);
    def_.language = TwoLetters("language", def_.language);
    def_.publisherCC = TwoLetters("publisherCC", def_.publisherCC);
    for (int id : def_.vendorIds)
        CheckRange("a vendor id", id, 1, TcString::kMaxVendorId);
    // The finite test is needed beside the sign test: NaN is not less than 0 and would pass it,
    // and then Update's comparison with the elapsed time would never become true.
    if (!std::isfinite(def_.loadDelay) || def_.loadDelay < 0)
        throw std::invalid_argument("consent tool: loadDelay must be a number of seconds, 0 or more");
}

BuiltInConsent::~BuiltInConsent() = default;

void BuiltInConsent::Say(Log::Level level, const std::string& text) const {
    // None silences everything. Errors drops only Info, so warnings such as a call made too early
    // are still written.
    if (logLevel_ == ConsentLogLevel::None) return;
    if (logLevel_ == ConsentLogLevel::Errors && level == Log::Level::Info) return;
    Log::Write(level, text);
}

// Posts an event instead of raising it on the spot; the log line is written at delivery too, so
// the log shows when the app heard of it. The name is kept as a bare pointer, so it must outlive
// the queue entry: pass a literal. The detail text is only for the log, and the raise callback
// must own what it needs.
void BuiltInConsent::Queue(const char* name, std::string detail, std::function<void()> raise) {
    pending_.Post([this, name, detail = std::move(detail), raise = std::move(raise)] {
        Say(Log::Level::Info, std::string("consent tool: ") + name + (detail.empty() ? "" : " " + detail));
        raise();
    });
}

void BuiltInConsent::Update() {
    // Loading is counted in unscaled time, so slowing or pausing game time does not hold it back.
    // It runs before the delivery below, so the events it posts are already queued when this
    // frame's delivery begins.
    if (started_ && !loaded_) {
        loadElapsed_ += Time::unscaledDeltaTime();
        if (loadElapsed_ >= def_.loadDelay) FinishLoading();
    }
    // What a handler causes waits for the next frame.
    pending_.Deliver(*this, "consent tool event");
}

void BuiltInConsent::OnDestroy() {
    // The queued callbacks hold a bare pointer to this component, so they are dropped before it
    // goes away.
    pending_.Clear();
    // Removed on its own, the component takes its dialogue with it: nothing would answer it.
    if (GameObject* ui = ui_.get(); ui && !ui->destroyed()) gameObject().scene().Destroy(*ui);
}

// Reports a reason three ways: log, trace and a queued error event. It leaves started_ alone, so a
// failed start can be tried again.
void BuiltInConsent::Fail(const std::string& reason) {
    Say(Log::Level::Error, reason);
    Trace::Event("consent_error", {{"reason", reason}});
    Queue("error", reason, [this, reason] { error.Raise(reason); });
}

void BuiltInConsent::StartConsentFlow(const std::string& publisherCode, bool askTrackingPermission) {
    if (started_) {
        Warn("consent tool: the consent flow has started already; this call is ignored");
        return;
    }
    Trace::Event("consent_start", {{"tracking", askTrackingPermission}});
    if (!ValidPublisherCode(publisherCode)) {
        Fail(kInvalidCode);
        return;
    }
    if (def_.failToStart) {
        Fail(kCouldNotStart);
        return;
    }
    // Set only after both checks have passed. From here Update counts the delay, and a second
    // start is refused.
    started_ = true;
    loadElapsed_ = 0;
}

// Setting loaded_ first stops Update from coming here again and opens ForceDisplayUI and ShowCCPA.
// The loaded event is queued ahead of the consent or dialogue event, so the app hears them in that
// order.
void BuiltInConsent::FinishLoading() {
    loaded_ = true;
    Trace::Event("consent_loaded");
    Queue("toolLoaded", "", [this] { toolLoaded.Raise(); });
    if (KeptIsCurrent()) {
        // The app keeps its own copy of the string; this keeps it current without asking again.
        TcfData data = DataOf(kept().tcString, *kept().tc, def_.gdprApplies);
        Queue("iabVendorConsentReceived", data.tcString,
              [this, data] { iabVendorConsentReceived.Raise(data); });
    } else {
        Show("dialog");
    }
}

bool BuiltInConsent::KeptIsCurrent() const {
    const auto& tc = kept().tc;
    // A string counts only if it was made with the same tool id and vendor list version as now:
    // one kept with list 149 is asked about again when the setting is 150. A changed cmpVersion
    // alone does not cause a new question.
    return tc && tc->cmpId == def_.cmpId && tc->vendorListVersion == def_.vendorListVersion;
}

// Unlike the end of loading, this shows the dialogue even when the kept answer is current, which
// is how a player changes their mind.
void BuiltInConsent::ForceDisplayUI() {
    if (!loaded_) {
        Warn("consent tool: the dialogue can show only once the tool has loaded");
        return;
    }
    Show("dialog");
}

void BuiltInConsent::ShowCCPA() {
    if (!loaded_) {
        Warn("consent tool: the privacy screen can show only once the tool has loaded");
        return;
    }
    // Position 2 is the opt-out letter that ConfirmCcpa writes: "1YYN" turns the switch on, "1YNN"
    // leaves it off. The length test keeps an unanswered, empty string from being indexed.
    doNotSell_ = kept().usPrivacy.size() == 4 && kept().usPrivacy[2] == 'Y';
    // On the very first showing no toggle exists yet and this changes nothing on screen; BuildUi,
    // called from Show, then draws the switch from doNotSell_.
    RefreshToggles();
    Show("ccpa");
}

std::string BuiltInConsent::GetTCString() const {
    return kept().tc ? kept().tcString : std::string();
}

std::string BuiltInConsent::usPrivacy() const {
    return kept().usPrivacy;
}

std::string BuiltInConsent::statePath() const {
    if (!def_.statePath.empty()) return def_.statePath;
    return Engine::Current().dataPath() + "/consent.json";
}

int64_t BuiltInConsent::Now() const {
    if (def_.nowDeciseconds) return def_.nowDeciseconds();
    using namespace std::chrono;
    // Tenths of a second since the epoch, rounded down by the integer division: 1234 ms gives 12.
    // A clock supplied in the settings must use the same unit.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// --- the kept state ---

const BuiltInConsent::Kept& BuiltInConsent::kept() const {
    // Loading happens once per component, from const getters too, which is why kept_ is mutable.
    // LoadKept fills kept_ before anything else, so the dereference below holds even when reading
    // fails.
    if (!kept_) LoadKept();
    return *kept_;
}

void BuiltInConsent::LoadKept() const {
    // An empty state goes in first, so every early return below leaves a usable "nothing answered"
    // value, and a failed read is not repeated on each call.
    kept_.emplace();
    const std::string path = statePath();
    std::string text, err;
    switch (AtomicFile::Read(path, text, &err)) {
    case AtomicFile::ReadStatus::Missing:
        return;
    case AtomicFile::ReadStatus::Failed:
        // The file may be intact but unreadable at this moment, so it is reported and left in
        // place here rather than moved aside as damaged.
        Say(Log::Level::Error,
            "consent tool: cannot read " + path + " (" + err + "); consent is asked again");
        return;
    case AtomicFile::ReadStatus::Ok:
        break;
    }
    // With exceptions turned off, bad text yields a discarded value instead of a throw; the first
    // test below must catch it before any key is looked up.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    std::string why;
    // Filled on the side and taken over only when everything checks out. One bad field therefore
    // discards the whole file's content, including a valid US privacy string.
    Kept k;
    if (j.is_discarded() || !j.is_object()) {
        why = j.is_discarded() ? "not JSON" : "not a JSON object";
    } else if (j.contains("tcString") && !j["tcString"].is_string()) {
        why = "tcString is not text";
    } else if (j.contains("choice") && !j["choice"].is_string()) {
        why = "choice is not text";
    } else if (j.contains("usPrivacy") && (!j["usPrivacy"].is_string() || !ValidUsPrivacy(j["usPrivacy"]))) {
        why = "usPrivacy is not a US privacy string";
    } else {
        // An absent key gives the empty default. A key of the wrong type would make value throw,
        // which the type checks above rule out.
        k.tcString = j.value("tcString", "");
        k.choice = j.value("choice", "");
        k.usPrivacy = j.value("usPrivacy", "");
        if (!k.tcString.empty()) {
            std::string decodeError;
            // The text must decode as well as be present, so whenever kept text exists its decoded
            // form does too.
            k.tc = TcString::Decode(k.tcString, &decodeError);
            if (!k.tc) why = decodeError;
        }
    }
    if (!why.empty()) {
        MoveAside(why);
        return;
    }
    *kept_ = std::move(k);
}

void BuiltInConsent::MoveAside(const std::string& why) const {
    const std::string path = statePath();
    // Never over an earlier damaged copy: that one may be the only record of it.
    std::string error;
    const std::string target = AtomicFile::MoveAside(path, &error);
    // An empty target means the move failed. That is only logged: the state in memory is empty
    // either way, and the flow goes on.
    if (target.empty()) {
        Say(Log::Level::Error, "consent tool: " + path + " is damaged (" + why +
                                   ") and cannot be moved aside (" + error + "); consent is asked again");
        return;
    }
    Warn("consent tool: " + path + " is damaged (" + why + "); kept as " + target +
         ", consent is asked again");
}

// Writes the state held in memory, so callers change kept_ first. A failure is logged and not
// returned, and the answer still stands for this run.
void BuiltInConsent::SaveKept() {
    const Kept& k = kept();
    nlohmann::json j = {
        {"format", kStateFormat}, {"tcString", k.tcString}, {"choice", k.choice}, {"usPrivacy", k.usPrivacy}};
    // Absent when only the US screen was answered. The lists are derived from the string; loading
    // takes the purposes from the string itself, so editing them in the file changes nothing.
    if (k.tc) {
        j["purposes"] = PurposeList(k.tc->purposesConsent);
        j["legitimateInterests"] = PurposeList(k.tc->purposesLITransparency);
    }
    const std::string path = statePath();
    std::string err;
    const std::string dir = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent, so the directory step is skipped for it. Otherwise the
    // directory must exist before the write, and mode 0700 opens it to its owner alone. Either
    // failure leaves its reason in err.
    if ((!dir.empty() && !AtomicFile::CreateDirectories(dir, 0700, &err)) ||
        !AtomicFile::Write(path, j.dump(2) + "\n", &err))
        Say(Log::Level::Error, "consent tool: cannot keep the choices in " + path + " (" + err +
                                   "); they hold until the app closes");
}

// --- answers ---

void BuiltInConsent::Respond(Answer answer) {
    // Taken once, so a first answer gets identical created and lastUpdated times.
    const int64_t now = Now();
    const Kept& before = kept();
    TcString tc;
    // A later answer keeps the first creation time and moves only lastUpdated. It is read here
    // because kept_, which before refers to, is overwritten further down.
    tc.created = before.tc ? before.tc->created : now;
    tc.lastUpdated = now;
    tc.cmpId = def_.cmpId;
    tc.cmpVersion = def_.cmpVersion;
    tc.consentLanguage = def_.language;
    tc.vendorListVersion = def_.vendorListVersion;
    tc.publisherCC = def_.publisherCC;
    const std::set<int> vendors(def_.vendorIds.begin(), def_.vendorIds.end());
    switch (answer) {
    case Answer::AcceptAll:
        tc.consentScreen = 1;
        // Purposes count from 1 and bits from 0, so purpose 2 lands in bit 1. Legitimate interest
        // is claimed only where it may apply, so purposes 1 and 3 to 6 get consent alone.
        for (int p = 1; p <= kPurposeCount; ++p) {
            tc.purposesConsent[p - 1] = true;
            tc.purposesLITransparency[p - 1] = AllowsLegitimateInterest(p);
        }
        tc.vendorConsents = tc.vendorLegitimateInterests = vendors;
        break;
    case Answer::RejectAll:
        // No purpose or vendor is filled in, legitimate interest included, so refusing covers both
        // kinds.
        tc.consentScreen = 1;
        break;
    case Answer::Custom:
        tc.consentScreen = 2;
        for (int p = 1; p <= kPurposeCount; ++p) {
            tc.purposesConsent[p - 1] = purposeOn_[p - 1];
            // The rule is applied again rather than relying on the switch array alone.
            tc.purposesLITransparency[p - 1] = AllowsLegitimateInterest(p) && liOn_[p - 1];
        }
        // Without storage on the device no vendor can work with consent at all.
        if (tc.purposesConsent[0]) tc.vendorConsents = vendors;
        // Separate from the consent rule above: with purpose 1 off and only legitimate interest
        // for 7 on, vendorConsents stays empty while this set gets all the configured vendors.
        if (tc.purposesLITransparency.any()) tc.vendorLegitimateInterests = vendors;
        break;
    }
    const std::string choice = answer == Answer::AcceptAll   ? "accept_all"
                               : answer == Answer::RejectAll ? "reject_all"
                                                             : "custom";
    std::string text = tc.Encode();
    // The kept() call above made sure kept_ has a value. Three fields are replaced one by one and
    // usPrivacy is left as it was, so this answer does not erase the US choice.
    Kept& k = *kept_;
    k.tc = tc;
    k.tcString = text;
    k.choice = choice;
    SaveKept();
    Hide();
    Trace::Event("consent_answer", {{"choice", choice}, {"tcString", text}});
    // The queued callback runs after this method has returned, so it takes its own copy of the
    // data. All three events follow each answer, in this order.
    TcfData data = DataOf(text, tc, def_.gdprApplies);
    Queue("iabVendorConsentReceived", text, [this, data] { iabVendorConsentReceived.Raise(data); });
    Queue("nonIabVendorConsentReceived", "{}", [this] { nonIabVendorConsentReceived.Raise("{}"); });
    Queue("additionalConsentReceived", kAdditionalConsent,
          [this] { additionalConsentReceived.Raise(kAdditionalConsent); });
}

void BuiltInConsent::ConfirmCcpa() {
    // Called for its effect: it loads the file if nothing has yet. Without it the next dereference
    // could hit an empty optional, and saving has to carry over an earlier consent string.
    kept();
    // The third letter holds the choice, and ShowCCPA reads it back from there.
    const std::string usp = doNotSell_ ? "1YYN" : "1YNN";
    kept_->usPrivacy = usp;
    SaveKept();
    Hide();
    Trace::Event("consent_ccpa", {{"usPrivacy", usp}});
    Queue("ccpaConsentReceived", usp, [this, usp] { ccpaConsentReceived.Raise(usp); });
}

// --- the dialogue ---

void BuiltInConsent::Show(const std::string& screen) {
    if (!ui_) BuildUi();
    // Only opening the first layer resets the switches from the kept answer, dropping edits that
    // were not saved. The options screen is opened from that layer and must not reset them. It
    // follows BuildUi so that the toggles exist to be redrawn.
    if (screen == "dialog") PresetToggles();
    ui_->SetActive(true);
    dialog_->SetActive(screen == "dialog");
    options_->SetActive(screen == "options");
    ccpa_->SetActive(screen == "ccpa");
    // Checked at each showing, since an answer given since the last one can make the kept string
    // current.
    if (GameObject* close = dialogClose_.get()) close->SetActive(KeptIsCurrent());
    screen_ = screen;
    Trace::Event("consent_shown", {{"screen", screen}});
    if (screen == "dialog") Queue("dialogShown", "", [this] { dialogShown.Raise(); });
}

void BuiltInConsent::BackToDialog() {
    // The switches keep what was set on the options screen until an answer is given.
    dialog_->SetActive(true);
    // Show("dialog") is not used for going back: it would preset the switches again and queue
    // another dialogShown event.
    options_->SetActive(false);
    screen_ = "dialog";
    Trace::Event("consent_shown", {{"screen", screen_}});
}

void BuiltInConsent::CloseWithoutAnswer() {
    // The earlier answer stands: nothing is written and no consent event is raised.
    const std::string screen = screen_;
    // Hide clears screen_, so the name for the trace was copied beforehand.
    Hide();
    Trace::Event("consent_closed", {{"screen", screen}});
}

void BuiltInConsent::Hide() {
    if (GameObject* ui = ui_.get()) ui->SetActive(false);
    screen_.clear();
}

// With no kept answer each consent switch starts off, while legitimate interest starts on for 2
// and 7 to 11. Any kept string is used here, even one that is no longer current, so the player
// starts from their earlier choices.
void BuiltInConsent::PresetToggles() {
    const auto& tc = kept().tc;
    for (int p = 1; p <= kPurposeCount; ++p) {
        purposeOn_[p - 1] = tc && tc->purposesConsent[p - 1];
        // Legitimate interest holds until the player objects to it.
        liOn_[p - 1] = AllowsLegitimateInterest(p) && (!tc || tc->purposesLITransparency[p - 1]);
    }
    RefreshToggles();
}

// The arrays hold the truth and the buttons only display it, so code that changes an array calls
// this afterwards. It may run before the dialogue is built.
void BuiltInConsent::RefreshToggles() {
    for (int i = 0; i < kPurposeCount; ++i) {
        SetToggle(purposeToggle_[i].get(), purposeOn_[i], "");
        SetToggle(liToggle_[i].get(), liOn_[i], "");
    }
    SetToggle(doNotSellToggle_.get(), doNotSell_, "Do not sell or share my personal information: ");
}

GameObject& BuiltInConsent::AddLabel(GameObject& parent, const std::string& name, const std::string& text,
                                     Vector2 pos, Vector2 size, float fontSize) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    Text& t = obj.AddComponent<Text>();
    t.fontSize = fontSize;
    t.color = kInk;
    t.fitToBox = true; // small windows render text relatively larger: it shrinks, never spills
    t.SetText(text);
    return obj;
}

GameObject& BuiltInConsent::AddButton(GameObject& parent, const std::string& name, const std::string& caption,
                                      Vector2 pos, Vector2 size, Color color, std::function<void()> onClick) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    obj.AddComponent<Image>(color);
    obj.AddComponent<Button>().onClick = std::move(onClick);
    // The text is a child with the size of its button, and SetToggle finds it there to rewrite the
    // caption. Its font is 0.4 of the height up to a limit: a height of 100 gives 40, and 130
    // would give 52 but is held at 44.
    GameObject& label = AddLabel(obj, name + "_Label", caption, {0, 0}, size, std::min(size.y * 0.4f, 44.0f));
    Text& t = *label.GetComponent<Text>();
    t.color = Color::White();
    t.bold = true;
    return obj;
}

GameObject& BuiltInConsent::Layer(const std::string& name, Vector2 size, const std::string& title,
                                  float titleY, bool roomForClose) {
    // The layer hangs under ui_, so BuildUi has to set ui_ before the first call.
    GameObject& layer = gameObject().scene().CreateObject(name, ui_.get());
    layer.AddComponent<RectTransform>(Vector2{0, 0}, size);
    layer.AddComponent<Image>(kCard);
    // A layer that can be closed keeps the title clear of the close button in its corner.
    const float titleWidth = size.x - (roomForClose ? 2 * (kCloseSize + 40) : 80);
    // A 960 wide layer with a close button gets a title of 960 - 2 * 150 = 660; the 1000 wide one
    // without it gets 920. The room is taken from both sides because the title is centred.
    AddLabel(layer, name + "_Title", title, {0, titleY}, {titleWidth, 100}, 60).GetComponent<Text>()->bold =
        true;
    return layer;
}

GameObject& BuiltInConsent::AddClose(GameObject& layer, const std::string& name, Vector2 layerSize,
                                     float titleY) {
    Weak<BuiltInConsent> self(this);
    // On a 960 wide layer the centre lies at 480 - 55 - 30 = 395, so the button spans 340 to 450:
    // 10 clear of the title's edge at 330 and 30 inside the card.
    return AddButton(layer, name, "X", {layerSize.x / 2 - kCloseSize / 2 - 30, titleY},
                     {kCloseSize, kCloseSize}, kSecondary, [self] {
                         if (BuiltInConsent* c = self.get()) c->CloseWithoutAnswer();
                     });
}

void BuiltInConsent::BuildUi() {
    Scene& s = gameObject().scene();
    // The click handlers hold a weak reference and look it up at each press, so a press after the
    // component is gone does nothing.
    Weak<BuiltInConsent> self(this);
    auto act = [self](void (BuiltInConsent::*op)()) {
        return [self, op] {
            if (BuiltInConsent* c = self.get()) (c->*op)();
        };
    };
    auto respond = [self](Answer a) {
        return [self, a] {
            if (BuiltInConsent* c = self.get()) c->Respond(a);
        };
    };

    GameObject& root = s.CreateObject("Consent_UI", &gameObject());
    root.AddComponent<Canvas>().sortingOrder = kCanvasOrder;
    root.AddComponent<GraphicRaycaster>();
    // Set before the layers are made, because Layer reads it as their parent.
    ui_ = &root;
    // Far larger than the canvas, so the letterbox around it is covered too: no press gets under it.
    GameObject& backdrop = s.CreateObject("Consent_Backdrop", &root);
    backdrop.AddComponent<RectTransform>(Vector2{0, 0},
                                         Vector2{Canvas::kReferenceWidth * 4, Canvas::kReferenceHeight * 4});
    backdrop.AddComponent<Image>(kBackdrop);

    // First layer: what is asked, and the three answers.
    GameObject& dialog = Layer("Consent_Dialog", {960, 1500}, "We value your privacy", 660, true);
    dialog_ = &dialog;
    // Only for a player who has answered before: the first answer cannot be skipped.
    dialogClose_ = &AddClose(dialog, "Consent_Close", {960, 1500}, 660);
    AddLabel(dialog, "Consent_Text",
             "We and our partners store and access information on your device and use your data for the "
             "purposes below. You can accept, refuse or choose, and change your mind at any time in the "
             "settings.",
             {0, 470}, {880, 200}, 34);
    std::string list;
    for (int p = 1; p <= kPurposeCount; ++p)
        list += std::to_string(p) + ". " + PurposeName(p) + (p < kPurposeCount ? "\n" : "");
    GameObject& purposes = AddLabel(dialog, "Consent_PurposeList", list, {0, 0}, {880, 700}, 36);
    purposes.GetComponent<Text>()->alignment = TextAnchor::UpperLeft;
    AddButton(dialog, "Consent_AcceptAll", "ACCEPT ALL", {0, -430}, {760, 100}, kPrimary,
              respond(Answer::AcceptAll));
    AddButton(dialog, "Consent_RejectAll", "REJECT ALL", {0, -560}, {760, 100}, kPrimary,
              respond(Answer::RejectAll));
    AddButton(dialog, "Consent_Manage", "MANAGE OPTIONS", {0, -680}, {760, 90}, kSecondary, [self] {
        if (BuiltInConsent* c = self.get()) c->Show("options");
    });

    // Second layer: a switch per purpose, and one for legitimate interest where it may apply.
    GameObject& options = Layer("Consent_Options", {1000, 1800}, "Manage your choices", 820);
    options_ = &options;
    AddLabel(options, "Consent_ConsentHeader", "Consent", {100, 730}, {220, 60}, 30);
    AddLabel(options, "Consent_LIHeader", "Legitimate interest", {340, 730}, {240, 80}, 26);
    for (int p = 1; p <= kPurposeCount; ++p) {
        // Rows go down by 120 from 640, so purpose 11 sits at -560. A label is 110 high, which
        // leaves 10 between rows and keeps the last one above the buttons at -770.
        const float y = 640.0f - float(p - 1) * 120.0f;
        const int i = p - 1;
        GameObject& name = AddLabel(options, "Consent_PurposeName_" + std::to_string(p),
                                    std::to_string(p) + ". " + PurposeName(p), {-250, y}, {460, 110}, 27);
        name.GetComponent<Text>()->alignment = TextAnchor::MiddleLeft;
        purposeToggle_[i] = &AddButton(options, "Consent_Purpose_" + std::to_string(p), "", {100, y},
                                       {200, 90}, kOff, [self, i] {
                                           if (BuiltInConsent* c = self.get()) {
                                               c->purposeOn_[i] = !c->purposeOn_[i];
                                               c->RefreshToggles();
                                           }
                                       });
        // For the other purposes liToggle_ stays empty, which RefreshToggles passes on and
        // SetToggle skips.
        if (AllowsLegitimateInterest(p))
            liToggle_[i] = &AddButton(options, "Consent_LI_" + std::to_string(p), "", {340, y}, {200, 90},
                                      kOff, [self, i] {
                                          if (BuiltInConsent* c = self.get()) {
                                              c->liOn_[i] = !c->liOn_[i];
                                              c->RefreshToggles();
                                          }
                                      });
    }
    AddButton(options, "Consent_Back", "BACK", {-320, -770}, {260, 110}, kSecondary, [self] {
        if (BuiltInConsent* c = self.get()) c->BackToDialog();
    });
    AddButton(options, "Consent_Save", "SAVE", {150, -770}, {560, 110}, kPrimary, respond(Answer::Custom));

    // The US "do not sell" screen.
    GameObject& ccpa = Layer("Consent_CCPA", {960, 900}, "Your US privacy choices", 360, true);
    ccpa_ = &ccpa;
    AddClose(ccpa, "Consent_CCPAClose", {960, 900}, 360);
    AddLabel(ccpa, "Consent_CCPAText",
             "You can tell us and our partners not to sell or share your personal information.", {0, 200},
             {880, 180}, 36);
    doNotSellToggle_ = &AddButton(ccpa, "Consent_DoNotSell", "", {0, 0}, {860, 130}, kOff, [self] {
        if (BuiltInConsent* c = self.get()) {
            c->doNotSell_ = !c->doNotSell_;
            c->RefreshToggles();
        }
    });
    AddButton(ccpa, "Consent_CCPAConfirm", "CONFIRM", {0, -300}, {600, 110}, kPrimary,
              act(&BuiltInConsent::ConfirmCcpa));

    // The switches were made with empty captions and the off colour; this gives them their real
    // state, including a doNotSell_ set before the dialogue existed.
    RefreshToggles();
    // The whole tree starts hidden; Show turns on the root and then just the layer it was asked
    // for.
    root.SetActive(false);
}

} // namespace engine
