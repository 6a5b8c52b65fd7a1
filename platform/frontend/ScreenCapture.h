#pragma once
// PNG captures of the game view at the screen's resolution, written by the front end at the end
// of the frame.
#include <string>

namespace engine {

class ScreenCapture {
public:
    // Asks the running engine for a capture into path; traces "capture". A failed write is
    // logged as an error by the front end.
    static void CaptureScreenshot(const std::string& path);
};

} // namespace engine
