/*
 * Builds a window, a renderer and eight noise textures once, then redraws the same scene on each
 * Frame call, shifted by a frame counter. Frame picks textures by their position in tex_, so the
 * order they are added in matters. Without a window or renderer, construction stops before the
 * textures, and Frame must not be called unless ok() is true.
 */
#include "bench/anchors/NaiveQuads.h"

#include <chrono>
#include <cstdint>

namespace anchors {

namespace {
SDL_Texture* Make(SDL_Renderer* r, int w, int h, uint32_t seed) {
    SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves the top byte free for alpha: 0x40 at indexes divisible by 7, 0xC0
        // elsewhere. No pixel is opaque, so the blending cannot be skipped.
        px[i] = (seed >> 8) | ((i % 7) ? 0xC0000000u : 0x40000000u); // alpha in the top byte (RGBA32, LE)
    }
    SDL_UpdateTexture(t, nullptr, px.data(), w * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    return t;
}
} // namespace

NaiveQuads::NaiveQuads(const char* driver, int w, int h) : w_(w), h_(h) {
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION); // SDL's default, whatever the game set
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
    win_ = SDL_CreateWindow("anchor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
    if (win_) r_ = SDL_CreateRenderer(win_, -1, 0);
    // The driver choice is for this renderer; later ones get SDL's default again.
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    if (!r_) return;
    tex_.push_back(Make(r_, 270, 480, 1)); // backdrop
    tex_.push_back(Make(r_, 64, 512, 2));  // wall
    tex_.push_back(Make(r_, 256, 256, 3)); // dust
    tex_.push_back(Make(r_, 4, 4, 4));     // dimming
    for (int i = 0; i < 4; ++i)
        tex_.push_back(Make(r_, 96, 96, 10 + i)); // sprites
}

NaiveQuads::~NaiveQuads() {
    // Destroying the renderer frees its textures, so they must go first.
    for (SDL_Texture* t : tex_)
        SDL_DestroyTexture(t);
    if (r_) SDL_DestroyRenderer(r_);
    if (win_) SDL_DestroyWindow(win_);
}

double NaiveQuads::Frame() {
    const auto t0 = std::chrono::steady_clock::now();
    const int w = w_, h = h_, f = frame_++;
    SDL_SetRenderDrawColor(r_, 40, 60, 90, 255);
    SDL_RenderClear(r_);
    SDL_Rect full{0, 0, w, h};
    SDL_RenderCopy(r_, tex_[0], nullptr, &full);
    SDL_Rect wl{0, 0, w / 8, h}, wr{w - w / 8, 0, w / 8, h};
    SDL_RenderCopy(r_, tex_[1], nullptr, &wl);
    SDL_RenderCopy(r_, tex_[1], nullptr, &wr);
    // Twice the view's height, so the scroll bares no edge: with h 800 and f 799 it covers -799 to
    // 801.
    SDL_Rect dust{0, -(f % h), w, 2 * h};
    SDL_RenderCopy(r_, tex_[2], nullptr, &dust);
    for (int i = 0; i < 14; ++i) {
        // With w 400, i 2 and f 10 the left edge is (194 + 30) % 400 - 40 = 184.
        SDL_Rect s{(i * 97 + f * 3) % w - 40, (i * 131) % h, 80 + i * 4, 80 + i * 4};
        SDL_RenderCopy(r_, tex_[4 + i % 4], nullptr, &s);
    }
    SDL_Rect dim{-20, -20, w + 40, h + 40};
    SDL_RenderCopy(r_, tex_[3], nullptr, &dim);
    SDL_Rect bar{w / 4, h - 80, w / 2, 40};
    SDL_RenderCopy(r_, tex_[4], nullptr, &bar);
    SDL_RenderPresent(r_);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace anchors
