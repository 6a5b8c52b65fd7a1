// The window frame of the real scene (the menu, a run, a full-screen ad) at 540×960 with each render
// driver, beside the anchor in the same run: a plain SDL program drawing the same number of quads
// the naive way (bench/anchors). Needs a display: run under xvfb-run -s "-screen 0 1280x1024x24".
// Counters: p50/p99 of the game's frame (update, draw, present) in ms, the process's CPU per frame
// (cpu_ms, all threads), the main thread's CPU per frame (thread_cpu_p50_ms / _p99_ms: steadier
// than wall time on a shared machine), the anchor's p50/p99 and p99_ratio (game over anchor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "app/Launcher.h"
#include "bench/anchors/NaiveQuads.h"
#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/render/RenderDriver.h"
#include "platform/render/Renderer.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/ui/UiSystem.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 540, kH = 960, kFrames = 240;

enum Phase { Menu, Run, Ad };

// CPU of the whole process (a GL driver on the CPU works on threads of its own), ms.
double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// This thread's CPU, ms: what a frame costs on a loaded machine, where wall time also counts the
// time other processes held the core.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

class Scene {
public:
    Scene(SDL_Renderer* sdl) : dir_(fs::temp_directory_path() / ("pinata_wf_" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        EngineOptions o;
        o.dataPath = dir_.string();
        o.audio = AudioMode::None;
        o.screenWidth = kW;
        o.screenHeight = kH;
        e_ = std::make_unique<Engine>(o);
        app::DeclareSettings(e_->settings());
        app::BuildScene(*e_);
        renderer_ = std::make_unique<Renderer>(sdl);
        sdl_ = sdl;
    }
    ~Scene() {
        renderer_.reset();
        e_.reset();
        fs::remove_all(dir_);
    }
    Engine& e() { return *e_; }
    double lastCpuMs = 0; // the main thread's CPU in the last Frame
    double Frame(bool draw = true) {
        const double c0 = ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        if (e_->backend()) e_->backend()->WaitIdle();
        e_->Frame(1.0 / 60);
        e_->input().BeginFrame();
        if (draw) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
            }
            renderer_->Draw(e_->scene(), e_->ui(), SDL_Rect{0, 0, kW, kH});
            SDL_RenderPresent(sdl_);
        }
        lastCpuMs = ThreadCpuMs() - c0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    bool Press(const char* name) {
        for (int i = 0; i < 4000 && !e_->ui().ProbeControl(name).reached; ++i)
            Frame(false);
        if (!e_->ui().PressControl(name).reached) return false;
        Frame(false);
        return true;
    }
    bool Reach(Phase p) {
        if (!Press("Consent_AcceptAll")) return false;
        for (int i = 0; i < 4000 && !e_->ui().ProbeControl("Button_Start").reached; ++i)
            Frame(false);
        if (p == Menu) return true;
        if (!Press("Button_Start") || !Press("Button_CloseManual")) return false;
        for (int i = 0;
             i < 300 && !(PlayerEngine::Instance() && PlayerEngine::Instance()->fixedRisingStateActive); ++i)
            Frame(false);
        if (p == Run) return true;
        PlayerEngine::Instance()->fixedRisingStateActive = false;
        GameManager::Instance()->OfferRevive();
        if (!Press("Button_Revive")) return false;
        for (int i = 0; i < 10; ++i)
            Frame(false);
        return true;
    }

private:
    fs::path dir_;
    std::unique_ptr<Engine> e_;
    std::unique_ptr<Renderer> renderer_;
    SDL_Renderer* sdl_ = nullptr;
};

void BM_WindowFrame(benchmark::State& st, const char* driver, Phase phase) {
    if (!std::getenv("DISPLAY")) {
        st.SkipWithError("no display: run under xvfb-run");
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        st.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<double> game, anchor, gameCpu;
    std::string used;
    double cpu = 0;
    {
        SDL_Window* win =
            SDL_CreateWindow("frame", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kW, kH, 0);
        RenderDriverChoice c = CreateWindowRenderer(win, driver);
        if (!c.renderer) {
            st.SkipWithError(c.error.c_str());
            SDL_DestroyWindow(win);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return;
        }
        used = c.driver;
        {
            Scene s(c.renderer);
            if (!s.Reach(phase)) st.SkipWithError("the scene did not reach its phase");
            for (int i = 0; i < 20; ++i)
                s.Frame();
            const double c0 = ProcessCpuMs();
            for (auto _ : st) {
                game.push_back(s.Frame());
                gameCpu.push_back(s.lastCpuMs);
            }
            cpu = (ProcessCpuMs() - c0) / double(std::max<size_t>(game.size(), 1));
        }
        SDL_DestroyRenderer(c.renderer);
        SDL_DestroyWindow(win);
    }
    {
        anchors::NaiveQuads a(driver, kW, kH);
        if (a.ok()) {
            for (int i = 0; i < 20; ++i)
                a.Frame();
            for (size_t i = 0; i < game.size(); ++i)
                anchor.push_back(a.Frame());
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    st.SetLabel(used);
    st.counters["p50_ms"] = Percentile(game, 0.5);
    st.counters["p99_ms"] = Percentile(game, 0.99);
    st.counters["cpu_ms"] = cpu;
    st.counters["thread_cpu_p50_ms"] = Percentile(gameCpu, 0.5);
    st.counters["thread_cpu_p99_ms"] = Percentile(gameCpu, 0.99);
    st.counters["anchor_p50_ms"] = Percentile(anchor, 0.5);
    st.counters["anchor_p99_ms"] = Percentile(anchor, 0.99);
    st.counters["p99_ratio"] = anchor.empty() ? 0 : Percentile(game, 0.99) / Percentile(anchor, 0.99);
}

} // namespace

BENCHMARK_CAPTURE(BM_WindowFrame, software_menu, "software", Menu)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowFrame, software_run, "software", Run)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowFrame, software_ad, "software", Ad)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowFrame, opengl_menu, "opengl", Menu)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowFrame, opengl_run, "opengl", Run)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowFrame, opengl_ad, "opengl", Ad)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
