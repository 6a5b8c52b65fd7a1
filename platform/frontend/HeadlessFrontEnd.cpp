/*
 * Renders the game view into an SDL surface in memory, and for Present only when a capture may be
 * written. Surface, SDL renderer and Renderer are made together on first use, kept while the
 * screen size stays the same, and replaced together when it changes.
 */
#include "platform/frontend/HeadlessFrontEnd.h"

#include <string>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/ScreenCapture.h"

namespace engine {

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(Engine&) {
    return std::make_unique<HeadlessFrontEnd>();
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    Release();
}

// Goes from user to used: the Renderer draws through sdl_, which draws into surface_. The nulls
// make a second call harmless.
void HeadlessFrontEnd::Release() {
    renderer_.reset();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
    sdl_ = nullptr;
    surface_ = nullptr;
}

bool HeadlessFrontEnd::EnsureTarget(int w, int h) {
    if (surface_ && surface_->w == w && surface_->h == h) return true;
    // A new size needs a new target; its textures go with the old renderer.
    Release();
    if (w <= 0 || h <= 0) {
        Log::Error("headless: screen size " + std::to_string(w) + "x" + std::to_string(h) +
                   " is not positive");
        return false;
    }
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface_) sdl_ = SDL_CreateSoftwareRenderer(surface_);
    // Also covers a failed surface, as sdl_ is then still null.
    if (!sdl_) {
        Log::Error(std::string("headless: cannot create the off-screen renderer: ") + SDL_GetError());
        Release();
        return false;
    }
    renderer_ = std::make_unique<Renderer>(sdl_);
    return true;
}

// The surface stays owned here and is valid until the size changes; null means no target.
SDL_Surface* HeadlessFrontEnd::RenderFrame(Engine& e) {
    if (!EnsureTarget(e.screenWidth(), e.screenHeight())) return nullptr;
    renderer_->Draw(e.scene(), e.ui(), SDL_Rect{0, 0, surface_->w, surface_->h});
    // SDL may queue draw calls; the pixels are read straight from the surface.
    SDL_RenderFlush(sdl_);
    return surface_;
}

void HeadlessFrontEnd::Present(Engine& e) {
    const std::string path = ScreenCapture::TakeWritable(e);
    if (path.empty()) return;
    if (SDL_Surface* s = RenderFrame(e)) {
        Renderer::SavePng(s, path);
    } else {
        Log::Error("capture: cannot write " + path + ": nothing was rendered");
    }
}

} // namespace engine
