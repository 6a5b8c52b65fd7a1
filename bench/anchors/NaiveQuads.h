#pragma once
// The anchor of the window-frame benchmark: a plain SDL program drawing about the quads of a frame
// of a run (backdrop, two walls, dust, a dimming quad past the view's edge, a dozen sprites) the
// naive way: scaled, alpha-blended SDL_RenderCopy from RGBA textures, into a renderer made with
// SDL's defaults.
#include <vector>

#include <SDL.h>

namespace anchors {

class NaiveQuads {
public:
    // driver: SDL's render driver name. Opens its own window of w × h.
    NaiveQuads(const char* driver, int w, int h);
    ~NaiveQuads();
    bool ok() const { return r_ != nullptr; }
    // One frame: clear, draw, present. Milliseconds.
    double Frame();

private:
    SDL_Window* win_ = nullptr;
    SDL_Renderer* r_ = nullptr;
    std::vector<SDL_Texture*> tex_;
    int w_, h_, frame_ = 0;
};

} // namespace anchors
