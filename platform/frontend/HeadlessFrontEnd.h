#pragma once
// No window and no video subsystem: input comes from the script, and a frame is rendered only
// when a capture is pending, into a software renderer on a surface of the engine's screen size.
#include <memory>

#include <SDL.h>

#include "platform/frontend/FrontEnd.h"
#include "platform/render/Renderer.h"

namespace engine {

class HeadlessFrontEnd : public FrontEnd {
public:
    HeadlessFrontEnd() = default;
    ~HeadlessFrontEnd() override;

    void PollEvents(Engine&) override {}
    void Present(Engine& e) override;
    bool quitRequested() const override { return false; }

    // Renders the frame into the off-screen surface without writing anything (for tests).
    SDL_Surface* RenderFrame(Engine& e);
    Renderer* renderer() { return renderer_.get(); }

private:
    bool EnsureTarget(int w, int h);
    void Release();

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_; // before sdl_ goes
};

} // namespace engine
