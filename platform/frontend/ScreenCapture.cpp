#include "platform/frontend/ScreenCapture.h"

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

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

} // namespace engine
