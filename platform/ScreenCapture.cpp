/*
 * Passes a capture request to the engine and traces it; an empty path is logged and requests
 * nothing.
 */
#include "platform/ScreenCapture.h"

#include "platform/Engine.h"
#include "platform/Log.h"

namespace engine {

void ScreenCapture::CaptureScreenshot(const std::string& path) {
    if (path.empty()) {
        Log::Error("capture: no file path given");
        return;
    }
    Engine::Current().RequestCapture(path);
    Trace::Event("capture", {{"path", path}});
}

} // namespace engine
