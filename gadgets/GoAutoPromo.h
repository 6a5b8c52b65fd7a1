#pragma once
// Promotional screenshots: every `screenshotInterval` seconds of game time a PNG of the game view
// goes into "AutoPromoScreenshots" on the desktop, named by the local date and time. Started by
// the toolkit hub.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

class GoAutoPromo : public engine::Component {
public:
    int32_t screenshotInterval = 1; // seconds of game time between screenshots
    // The wall clock the file names are made from; empty: the system's. Headless runs give it
    // their simulated clock, so their names follow the game's seconds.
    std::function<std::time_t()> wallClock;

    // Prepares the folder and starts the screenshots, the first one interval from now.
    void ActivateAutoPromo();

    const std::string& folder() const { return screenshotFolder; }

    // Shared with the game's own screenshooter.
    static constexpr const char* kFolderName = "AutoPromoScreenshots";
    // The desktop folder joined with kFolderName, created with any missing parents.
    static std::string PrepareFolder();
    // "Screenshot_yyyyMMdd_HHmmss.png" in local time.
    static std::string FileName(std::time_t when);
    static std::time_t Now(const std::function<std::time_t()>& wallClock);

private:
    engine::Routine TakeScreenshotEverySecond();
    void TakeScreenshot();

    std::string screenshotFolder;
};
