#include "gadgets/PromoAutoScreenshooter.h"

#include <algorithm>
#include <filesystem>

#include "gadgets/GoAutoPromo.h"
#include "gadgets/GoGadget.h"
#include "platform/base/Log.h"
#include "platform/frontend/ScreenCapture.h"

void PromoAutoScreenshooter::Start() {
    screenshotFolder = GoAutoPromo::PrepareFolder();
    (void)StartRoutine(TakeScreenshotEverySecond());
}

engine::Routine PromoAutoScreenshooter::TakeScreenshotEverySecond() {
    for (;;) {
        // An interval under a second would capture every frame and fill the disk.
        co_await engine::WaitForSeconds(std::max(screenshotInterval, int32_t{1}));
        TakeScreenshot();
    }
}

void PromoAutoScreenshooter::TakeScreenshot() {
    const std::string path =
        (std::filesystem::path(screenshotFolder) / GoAutoPromo::FileName(GoAutoPromo::Now(wallClock)))
            .string();
    engine::ScreenCapture::CaptureScreenshot(path);
    const std::string line = "Screenshot taken and saved to: " + path;
    engine::Log::Info(line);
    // In the toolkit's text-file log too, when the hub has it on.
    if (GoGadget* hub = GoGadget::Instance()) hub->LogTxt(line);
}
