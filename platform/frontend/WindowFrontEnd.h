#pragma once
// A resizable window with the game view letter-boxed at 9:16 inside it. Mouse (left button) and
// the first touch drive the engine's pointer in game-view pixels; the view's size is the
// engine's screen size. Keys go to the engine's input, except F11 and Alt+Enter, which switch
// the window between full screen and a window. Minimised, it holds the app paused.
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/frontend/FrontEnd.h"
#include "platform/render/Renderer.h"

namespace engine {

class WindowFrontEnd : public FrontEnd {
public:
    // Null, with the reason, when no window can be opened (e.g. no display).
    static std::unique_ptr<WindowFrontEnd> Open(Engine& e, const std::string& title, std::string* error);
    ~WindowFrontEnd() override;

    void PollEvents(Engine& e) override;
    void Present(Engine& e) override;
    bool quitRequested() const override { return quit_; }
    bool SetIcon(int width, int height, const std::vector<uint8_t>& rgba) override;

    // Where the game view sits in the renderer's output, pixels.
    SDL_Rect viewport() const { return viewport_; }
    SDL_Window* window() const { return window_; }
    void ToggleFullscreen(Engine& e);
    bool fullscreen() const;

private:
    WindowFrontEnd() = default;
    void UpdateViewport(Engine& e);
    // Window coordinates (mouse, in points) → game-view pixels.
    Vector2 FromWindow(float x, float y) const;
    // The view's pixel position of a touch at normalised window coordinates.
    Vector2 FromTouch(float nx, float ny) const;

    bool videoStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_; // before sdl_ goes
    SDL_Rect viewport_{0, 0, 0, 0};
    int outputW_ = 0, outputH_ = 0;
    bool quit_ = false;
    bool secureNoted_ = false; // the desktop's lack of a secure window was logged
    bool fingerDown_ = false;
    SDL_FingerID finger_ = 0;
    Uint64 lastPresent_ = 0; // performance counter, for the frame time shown with render.show_fps
};

} // namespace engine
