#pragma once
// The size of the game view in pixels. The engine owns one and keeps it current as the window
// resizes; code below the engine reads it through Current<ScreenSize>.

namespace engine {

struct ScreenSize {
    int width = 540, height = 960;
};

} // namespace engine
