/*
 * Attaches handlers to the consent tool and lets its events drive the rest: both a loaded tool and
 * an error lead to AdCallbacks::Initialize, and a vendor consent leads to SaveTCString. The
 * handlers are attached before StartConsentFlow, so that an event raised during the start finds
 * them in place. With no tool installed, nothing here starts the ads.
 */
#include "services/CMPManager.h"

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/io/Prefs.h"
#include "platform/sdk/ConsentSdk.h"
#include "services/AdCallbacks.h"

using engine::ConsentSdk;
using engine::Log;

CMPManager* CMPManager::instance = nullptr;

namespace {
void InitializeAds() {
    if (AdCallbacks* ads = AdCallbacks::Instance()) ads->Initialize();
}
} // namespace

void CMPManager::InitializeCMP() {
    ConsentSdk* sdk = ConsentSdk::Current();
    if (!sdk) {
        Log::Error("CMPManager: no consent tool is installed; ads are off");
        return;
    }
    sdk->SetLogLevel(engine::ConsentLogLevel::Debug);
    // Only the handler that uses this object needs the weak handle; the ad start looks up its own
    // instance.
    engine::Weak<CMPManager> weak(this);
    sdk->toolLoaded += [] {
        Log::Info("CMP Loaded!");
        InitializeAds();
    };
    sdk->error += [](const std::string&) { InitializeAds(); };
    sdk->dialogShown += [] {};
    sdk->iabVendorConsentReceived += [weak](const engine::TcfData&) {
        if (CMPManager* self = weak.get()) self->SaveTCString();
    };
    sdk->nonIabVendorConsentReceived += [](const std::string&) {};
    sdk->additionalConsentReceived += [](const std::string&) {};
    sdk->ccpaConsentReceived += [](const std::string&) {};
    sdk->StartConsentFlow(publisherCode, false);
}

void CMPManager::SaveTCString() {
    ConsentSdk* sdk = ConsentSdk::Current();
    const std::string tc = sdk ? sdk->GetTCString() : std::string();
    // An empty string, which is also what a missing tool gives, leaves the string stored earlier
    // untouched.
    if (!tc.empty()) {
        engine::Prefs::Current().SetString(kTcStringKey, tc);
        engine::Trace::Event("tc_string_stored", {{"key", kTcStringKey}, {"value", tc}});
    }
    Log::Info("TCSTRING : " + tc);
}

void CMPManager::ForceDisplayUI() {
    if (ConsentSdk* sdk = ConsentSdk::Current()) sdk->ForceDisplayUI();
}

void CMPManager::ShowCCPA() {
    if (ConsentSdk* sdk = ConsentSdk::Current()) sdk->ShowCCPA();
}
