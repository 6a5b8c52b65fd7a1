#include "platform/frontend/ScreenCapture.h"

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/sprite/Sprite.h"

namespace engine {

void ScreenCapture::CaptureScreenshot(const std::string& path) {
    if (path.empty()) {
        Log::Error("capture: no file path given");
        return;
    }
    Engine::Current().RequestCapture(path);
    Trace::Event("capture", {{"path", path}});
}

std::string ScreenCapture::TakeWritable(Engine& e) {
    if (!e.capturePending()) return {};
    std::string path = e.TakePendingCapture();
    // Decided when the frame is written, not when it was asked for: the flag may have changed since.
    if (!e.secure()) return path;
    Log::Warning("capture: " + path + " not written: the window is secure");
    e.trace().Emit("capture_refused", {{"path", path}, {"reason", "secure"}});
    return {};
}

bool ScreenCapture::WriteImage(const Sprite& image, const std::string& path) {
    // SDL only borrows the pixels; the sprite keeps them for the length of the call.
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(image.pixels().data()), image.width(),
                                           image.height(), 32, image.width() * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        Log::Error("capture: cannot write " + path + ": " + SDL_GetError());
        return false;
    }
    const bool ok = Renderer::SavePng(s, path, true);
    SDL_FreeSurface(s);
    return ok;
}

} // namespace engine
