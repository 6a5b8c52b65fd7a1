#pragma once
// PNG captures of the game view at the screen's resolution, written by the front end at the end
// of the frame.
#include <string>

namespace engine {

class Engine;
class Sprite;

class ScreenCapture {
public:
    // Asks the running engine for a capture into path; traces "capture". A failed write is
    // logged as an error by the front end.
    static void CaptureScreenshot(const std::string& path);

    // For the front ends: takes the pending capture and returns the path to write it to, or empty
    // when nothing is to be written. While the window is secure a pending capture is dropped with
    // a warning and a "capture_refused" event, so no capture of a secure view reaches a file.
    static std::string TakeWritable(Engine& e);

    // Writes the image's pixels, alpha kept, as a PNG (atomically, like a capture). False, with an
    // error logged, when it cannot be written.
    static bool WriteImage(const Sprite& image, const std::string& path);
};

} // namespace engine
