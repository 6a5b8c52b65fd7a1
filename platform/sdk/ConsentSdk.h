#pragma once
// The consent-management SDK as the game sees it: the consent flow with its dialogue, the
// privacy screen for the California "do not sell" choice, its events and the IAB TCF consent
// string it keeps.
//
// One SDK is installed at a time: the instance registers itself on construction and is found
// through ConsentSdk::Current(). Events are queued and delivered on the main thread from the
// frame loop, never inside the call that caused them. Main thread only.
#include <string>

#include "platform/sdk/SdkEvent.h"

namespace engine {

enum class ConsentLogLevel { None, Errors, Debug };

// What the SDK reports with an IAB vendor consent.
struct TcfData {
    std::string tcString; // the TC string (base64url, no padding)
    bool gdprApplies = true;
    int cmpSdkId = 0, cmpSdkVersion = 0, policyVersion = 0;
    std::string purposeConsents; // "1" or "0" per purpose, purpose 1 first
    std::string purposeLegitimateInterests;
    std::string vendorConsents; // "1" or "0" per vendor id, id 1 first
    std::string vendorLegitimateInterests;
};

class ConsentSdk {
public:
    // The installed SDK; null when none is.
    static ConsentSdk* Current();
    // 15 characters: letters and digits with exactly one hyphen, not at either end.
    static bool ValidPublisherCode(const std::string& code);

    virtual ~ConsentSdk();
    ConsentSdk(const ConsentSdk&) = delete;
    ConsentSdk& operator=(const ConsentSdk&) = delete;

    virtual void SetLogLevel(ConsentLogLevel level) = 0;
    // Starts the flow: toolLoaded follows (or error, for a malformed code or a tool that cannot
    // start). Whether the dialogue shows is the SDK's decision: it does when no valid consent is
    // kept. The code is kept for the privacy screen.
    virtual void StartConsentFlow(const std::string& publisherCode, bool askTrackingPermission) = 0;
    // Shows the consent dialogue again, whatever was chosen before.
    virtual void ForceDisplayUI() = 0;
    // Shows the "do not sell my data" screen.
    virtual void ShowCCPA() = 0;
    // The kept TC string; empty when there is none.
    virtual std::string GetTCString() const = 0;

    SdkEvent<> toolLoaded;
    SdkEvent<> dialogShown;
    SdkEvent<std::string> error;
    SdkEvent<TcfData> iabVendorConsentReceived;
    SdkEvent<std::string> nonIabVendorConsentReceived; // JSON object: vendor name -> bool
    SdkEvent<std::string> additionalConsentReceived;   // the additional consent string
    SdkEvent<std::string> ccpaConsentReceived;         // the US privacy string, e.g. "1YNN"

protected:
    ConsentSdk();
};

} // namespace engine
