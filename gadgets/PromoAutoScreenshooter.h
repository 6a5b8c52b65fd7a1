#pragma once
// The game's own promotional screenshooter: the twin of GoAutoPromo that starts by itself when it
// is first active and writes a debug line for every screenshot.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

class PromoAutoScreenshooter : public engine::Component {
public:
    int32_t screenshotInterval = 1;         // seconds of game time between screenshots
    std::function<std::time_t()> wallClock; // as GoAutoPromo's

    void Start() override;

    const std::string& folder() const { return screenshotFolder; }

private:
    engine::Routine TakeScreenshotEverySecond();
    void TakeScreenshot();

    std::string screenshotFolder;
};
