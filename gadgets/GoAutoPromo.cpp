/*
 * Runs an endless coroutine that waits out the interval, then captures the view to a path joined
 * from the prepared folder and a time-stamped name.
 */
#include "gadgets/GoAutoPromo.h"

#include <algorithm>
#include <filesystem>

#include "platform/frontend/ScreenCapture.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"

std::string GoAutoPromo::PrepareFolder() {
    const std::string folder =
        (std::filesystem::path(engine::Application::desktopFolder()) / kFolderName).string();
    // A folder that cannot be made shows up as the captures' own write errors.
    if (!engine::AtomicFile::Exists(folder)) engine::AtomicFile::CreateDirectories(folder, 0755);
    return folder;
}

// The stamp takes 15 characters plus its terminator, well inside the buffer.
std::string GoAutoPromo::FileName(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return std::string("Screenshot_") + stamp + ".png";
}

// Calling an empty std::function would throw, hence the test first.
std::time_t GoAutoPromo::Now(const std::function<std::time_t()>& wallClock) {
    return wallClock ? wallClock() : std::time(nullptr);
}

void GoAutoPromo::ActivateAutoPromo() {
    // Set before the routine starts, since every capture builds its path from this folder.
    screenshotFolder = PrepareFolder();
    (void)StartRoutine(TakeScreenshotEverySecond());
}

engine::Routine GoAutoPromo::TakeScreenshotEverySecond() {
    // The interval is read again on each round, so a change takes effect from the next wait.
    for (;;) {
        // An interval under a second would capture every frame and fill the disk.
        co_await engine::WaitForSeconds(std::max(screenshotInterval, int32_t{1}));
        TakeScreenshot();
    }
}

void GoAutoPromo::TakeScreenshot() {
    const std::string path = (std::filesystem::path(screenshotFolder) / FileName(Now(wallClock))).string();
    engine::ScreenCapture::CaptureScreenshot(path);
}
