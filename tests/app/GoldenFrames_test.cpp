// The pictures of the assembled game, drawn by the software renderer off screen with the default seed,
// against reference PNGs in tests/fixtures/golden/: a few frames of the menu, a run and a full-screen
// ad. Speeding up the renderer must not change what the player sees beyond rounding.
// PINATA_UPDATE_GOLDEN=1 writes the references from the current renderer instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <SDL_image.h>

#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "platform/frontend/HeadlessFrontEnd.h"
#include "platform/render/Renderer.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 540, kHeight = 960;
// Rounding in a different blend or scale path moves a channel by a few steps, never by more.
constexpr int kMaxChannelStep = 8;
constexpr double kMinMatching = 0.995;

bool Updating() {
    const char* v = std::getenv("PINATA_UPDATE_GOLDEN");
    return v && *v && std::string(v) != "0";
}

class GoldenGame : public testfiles::TempDir, public testgame::TestGame {
public:
    GoldenGame() : TempDir("golden"), TestGame(path) { e().SetScreenSize(kWidth, kHeight); }
    HeadlessFrontEnd view;
};

struct Shot {
    const char* name;
    std::function<void(GoldenGame&)> reach; // from a fresh install to the frame of the picture
};
using casename::PrintTo;

void ToMenu(GoldenGame& g) {
    g.AcceptConsentToMenu();
}
void ToRun(GoldenGame& g) {
    g.PlayToFirstAscent();
}
void ToAd(GoldenGame& g) {
    ToRun(g);
    g.RunFrames(20);
    PlayerEngine::Instance()->fixedRisingStateActive = false;
    GameManager::Instance()->OfferRevive();
    ASSERT_TRUE(g.Visible("Revive"));
    g.Tap("Button_Revive");
    ASSERT_TRUE(g.RunUntil([&] { return g.Visible("Ad_RewardedVideo"); }, 10));
}

const Shot kShots[] = {
    {"Menu", [](GoldenGame& g) { ToMenu(g); }},
    {"MenuLater", [](GoldenGame& g) { ToMenu(g), g.RunFrames(45); }},
    {"RunAscent", [](GoldenGame& g) { ToRun(g); }},
    {"RunClimbing", [](GoldenGame& g) { ToRun(g), g.RunFrames(90); }},
    {"RunHigher", [](GoldenGame& g) { ToRun(g), g.RunFrames(240); }},
    {"AdOpening", [](GoldenGame& g) { ToAd(g); }},
    {"AdPlaying", [](GoldenGame& g) { ToAd(g), g.RunFrames(120); }},
};

class GoldenFrames : public ::testing::TestWithParam<Shot> {};

SDL_Surface* Rgba(SDL_Surface* s) {
    return s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
}

TEST_P(GoldenFrames, MatchTheReferencePicture) {
    GoldenGame g;
    GetParam().reach(g);
    if (HasFatalFailure()) return;
    // Twice: the second frame is drawn as every later one is, from what the first one cached.
    g.view.RenderFrame(g.e());
    SDL_Surface* frame = g.view.RenderFrame(g.e());
    ASSERT_NE(frame, nullptr);
    const fs::path ref = fs::path(PINATA_GOLDEN_DIR) / (std::string(GetParam().name) + ".png");
    if (Updating()) {
        fs::create_directories(ref.parent_path());
        ASSERT_TRUE(Renderer::SavePng(frame, ref.string()));
        GTEST_SKIP() << "wrote " << ref;
    }
    SDL_Surface* raw = IMG_Load(ref.c_str());
    ASSERT_NE(raw, nullptr) << ref << ": " << IMG_GetError() << " (PINATA_UPDATE_GOLDEN=1 writes it)";
    SDL_Surface* want = Rgba(raw);
    SDL_FreeSurface(raw);
    SDL_Surface* got = Rgba(frame);
    ASSERT_EQ(want->w, got->w);
    ASSERT_EQ(want->h, got->h);
    long matching = 0, total = long(got->w) * got->h;
    int worst = 0;
    for (int y = 0; y < got->h; ++y) {
        const Uint8* a = static_cast<const Uint8*>(got->pixels) + y * got->pitch;
        const Uint8* b = static_cast<const Uint8*>(want->pixels) + y * want->pitch;
        for (int x = 0; x < got->w; ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) // the view is opaque: alpha says nothing
                d = std::max(d, std::abs(int(a[x * 4 + c]) - int(b[x * 4 + c])));
            worst = std::max(worst, d);
            if (d <= kMaxChannelStep) ++matching;
        }
    }
    const double share = double(matching) / double(total);
    RecordProperty("matching_share", std::to_string(share));
    RecordProperty("worst_channel_step", worst);
    std::printf("[golden] %s: %.4f%% of pixels within %d, worst step %d\n", GetParam().name, 100 * share,
                kMaxChannelStep, worst);
    if (share < kMinMatching) {
        const fs::path out = fs::temp_directory_path() / (std::string("golden_") + GetParam().name + ".png");
        Renderer::SavePng(frame, out.string());
        // Beside it, where they differ: red over the reference, darkened.
        SDL_Surface* marks = Rgba(want);
        for (int y = 0; y < got->h; ++y) {
            const Uint8* a = static_cast<const Uint8*>(got->pixels) + y * got->pitch;
            Uint8* m = static_cast<Uint8*>(marks->pixels) + y * marks->pitch;
            for (int x = 0; x < got->w; ++x) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(int(a[x * 4 + c]) - int(m[x * 4 + c])));
                for (int c = 0; c < 3; ++c)
                    m[x * 4 + c] = d > kMaxChannelStep ? (c == 0 ? 255 : 0) : Uint8(m[x * 4 + c] / 3);
            }
        }
        const fs::path diff = out.string() + ".diff.png";
        Renderer::SavePng(marks, diff.string());
        SDL_FreeSurface(marks);
        ADD_FAILURE() << GetParam().name << ": only " << 100 * share << "% of pixels within "
                      << kMaxChannelStep << " of the reference (worst " << worst << "); this frame is in "
                      << out << ", the differences in " << diff;
    }
    SDL_FreeSurface(want);
    SDL_FreeSurface(got);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenFrames, ::testing::ValuesIn(kShots), casename::ByName{});

} // namespace

namespace {
// render.show_fps: the frame time over the picture's top left corner, the rest of it untouched.
TEST(GoldenFrames, TheFrameTimeShowsInTheTopLeftCornerOnly) {
    GoldenGame g;
    ToMenu(g);
    g.view.RenderFrame(g.e()); // what the first frame caches changes the second's rounding
    SDL_Surface* plain = Rgba(g.view.RenderFrame(g.e()));
    ASSERT_NE(plain, nullptr);
    g.view.renderer()->SetShowFrameTime(true);
    g.view.renderer()->NoteFrameTime(16.7);
    SDL_Surface* shown = Rgba(g.view.RenderFrame(g.e()));
    ASSERT_NE(shown, nullptr);
    Renderer::SavePng(shown, (fs::temp_directory_path() / "golden_frame_time.png").string());
    long cornerChanged = 0, elsewhereChanged = 0;
    for (int y = 0; y < shown->h; ++y)
        for (int x = 0; x < shown->w; ++x) {
            const Uint8* a = static_cast<const Uint8*>(shown->pixels) + y * shown->pitch + x * 4;
            const Uint8* b = static_cast<const Uint8*>(plain->pixels) + y * plain->pitch + x * 4;
            const bool changed = a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
            (x < 120 && y < 40 ? cornerChanged : elsewhereChanged) += changed;
        }
    EXPECT_GT(cornerChanged, 200);
    EXPECT_EQ(elsewhereChanged, 0);
    SDL_FreeSurface(plain);
    SDL_FreeSurface(shown);
}
} // namespace
