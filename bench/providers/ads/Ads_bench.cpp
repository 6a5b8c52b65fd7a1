// What the built-in ad network and the consent string cost: a frame with the banner up and every
// format loaded, a frame while a full-screen ad covers the app, and a consent string made and read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/scene/GameObject.h"
#include "providers/ads/BuiltInAdNetwork.h"
#include "providers/consent/TcString.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Sets up an engine without audio on a data directory of its own, with one ad network in the
// scene. The constructor runs a few frames after Init and after the loads so that both have
// finished before a benchmark starts timing.
struct AdWorld {
    explicit AdWorld(const std::string& name) : dir((fs::temp_directory_path() / name).string()) {
        fs::create_directories(dir);
        EngineOptions opts;
        opts.audio = AudioMode::None;
        opts.dataPath = dir;
        e = std::make_unique<Engine>(opts);
        BuiltInAdNetworkDef def;
        def.loadLatency = 0;
        def.interstitialCloseDelay = 1e9; // stays up for the whole benchmark
        network = &e->scene().CreateObject("AdNetwork").AddComponent<BuiltInAdNetwork>(def);
        // Subscribed before the banner is requested, so the first load already finds its handler.
        // The lambda reads network when it is called, and the line above has set it by then.
        network->bannerOnAdLoaded += [this](const AdInfo&) { network->DisplayBanner(); };
        network->Init("00c0ffee1");
        Run(2);
        network->LoadBanner(BannerSize::Standard, BannerPosition::Bottom);
        network->LoadInterstitial();
        network->LoadRewardedVideo();
        Run(4);
    }
    // The engine goes first because it works on dir; the directory is removed only after its user
    // is gone.
    ~AdWorld() {
        e.reset();
        fs::remove_all(dir);
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i)
            e->Frame(1.0 / 60);
    }
    std::string dir;
    std::unique_ptr<Engine> e;
    // Points at a component in the engine's scene, so it is valid only while e lives.
    BuiltInAdNetwork* network = nullptr;
};

// The check covers the banner and the interstitial. After SkipWithError the range-for loop makes
// no passes, so a world without ads gives no figure.
void BM_FrameWithBannerAndEveryFormatLoaded(benchmark::State& state) {
    AdWorld w("pinata_ads_bench_idle");
    if (!w.network->bannerShowing() || !w.network->IsInterstitialReady())
        state.SkipWithError("nothing loaded");
    for (auto _ : state)
        w.e->Frame(1.0 / 60);
}

// One frame runs between showing the ad and the check, and that frame stays out of the timing.
void BM_FrameWhileAFullScreenAdCoversTheApp(benchmark::State& state) {
    AdWorld w("pinata_ads_bench_cover");
    w.network->ShowInterstitial();
    w.Run(1);
    if (!w.e->paused()) state.SkipWithError("the ad did not cover the app");
    for (auto _ : state)
        w.e->Frame(1.0 / 60);
}

void BM_ConsentStringEncodeAndDecode(benchmark::State& state) {
    TcString tc;
    tc.created = tc.lastUpdated = 17672256000;
    tc.cmpId = 300;
    tc.cmpVersion = 1;
    tc.vendorListVersion = 150;
    tc.consentScreen = 1;
    for (int p = 0; p < 11; ++p)
        tc.purposesConsent.set(p);
    // Vendors get the consecutive ids 1 to N, so Arg(3) inserts 1, 2 and 3, and Arg(1000) inserts
    // 1 to 1000.
    for (int v = 1; v <= state.range(0); ++v)
        tc.vendorConsents.insert(v);
    for (auto _ : state) {
        const std::string text = tc.Encode();
        benchmark::DoNotOptimize(TcString::Decode(text));
    }
}

} // namespace

BENCHMARK(BM_FrameWithBannerAndEveryFormatLoaded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWhileAFullScreenAdCoversTheApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConsentStringEncodeAndDecode)->Arg(3)->Arg(1000)->Unit(benchmark::kMicrosecond);
