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

} // namespace engine
