#pragma once
// The UI fonts (DejaVu Sans, regular and bold) opened once per pixel size. Holds a reference on
// SDL_ttf's initialisation, so engines and renderers can come and go freely.
#include <map>
#include <utility>

#include <SDL_ttf.h>

namespace engine {

class FontCache {
public:
    FontCache();
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // Null (after one logged error per font file) when the font cannot be opened.
    TTF_Font* Get(int pixelSize, bool bold);

private:
    bool ready_ = false;
    bool failed_[2] = {false, false};
    std::map<std::pair<int, bool>, TTF_Font*> fonts_;
};

} // namespace engine
