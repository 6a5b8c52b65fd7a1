#include "platform/render/FontCache.h"

#include <string>

#include "platform/base/Log.h"

namespace engine {

namespace {
// A resize can ask for many sizes; past this many the cache starts afresh.
constexpr size_t kMaxFonts = 48;
} // namespace

FontCache::FontCache() {
    ready_ = TTF_Init() == 0;
    if (!ready_) Log::Error(std::string("fonts: cannot start SDL_ttf: ") + TTF_GetError());
}

FontCache::~FontCache() {
    for (auto& [key, font] : fonts_)
        TTF_CloseFont(font);
    fonts_.clear();
    if (ready_) TTF_Quit(); // reference-counted by SDL_ttf
}

TTF_Font* FontCache::Get(int pixelSize, bool bold) {
    if (!ready_ || pixelSize <= 0) return nullptr;
    auto key = std::make_pair(pixelSize, bold);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    if (failed_[bold]) return nullptr;
    if (fonts_.size() >= kMaxFonts) {
        for (auto& [k, font] : fonts_)
            TTF_CloseFont(font);
        fonts_.clear();
    }
    const std::string path =
        std::string(PINATA_FONT_DIR) + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
    TTF_Font* font = TTF_OpenFont(path.c_str(), pixelSize);
    if (!font) {
        failed_[bold] = true;
        Log::Error("fonts: cannot open " + path + ": " + TTF_GetError());
        return nullptr;
    }
    fonts_[key] = font;
    return font;
}

} // namespace engine
