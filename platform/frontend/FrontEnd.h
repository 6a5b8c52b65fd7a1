#pragma once
// What differs between the window and headless runs: where input comes from and where frames go.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Engine;

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Feeds this frame's pointer events (Input::BeginFrame was already called) and window events
    // (quit, focus, pause, resize) into the engine.
    virtual void PollEvents(Engine& e) = 0;
    // Draws the frame and writes a pending capture (Engine::TakePendingCapture) as a PNG of the
    // game view at the screen's size.
    virtual void Present(Engine& e) = 0;
    virtual bool quitRequested() const = 0;
    // The window's icon from width × height RGBA pixels (4 bytes each, top row first, straight
    // alpha). False when it was not set: no window, or pixels that do not match the size.
    virtual bool SetIcon(int width, int height, const std::vector<uint8_t>& rgba) {
        (void)width, (void)height, (void)rgba;
        return false;
    }
};

// Sets what the window's libraries read from the environment as they start (values the user set
// stay). The window does it too; a launcher calls it first, before the engine starts threads that
// read the environment (changing it while another thread reads it is unsafe).
void PrepareWindowEnvironment();
// A resizable 9:16 window with the game letter-boxed in it. Null (with the reason) when no
// window can be opened.
std::unique_ptr<FrontEnd> MakeWindowFrontEnd(Engine& e, const std::string& title, std::string* error);
// No window: renders into an off-screen surface of the engine's screen size, only when a capture
// is pending.
std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd(Engine& e);

} // namespace engine
