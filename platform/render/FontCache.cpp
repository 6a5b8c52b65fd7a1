#include "platform/render/FontCache.h"

#include <string>

#include "platform/base/Log.h"

namespace engine {

namespace {
// A resize can ask for many sizes; past this many the cache starts afresh.
constexpr size_t kMaxFonts = 48;

// Opening and closing faces share the font library's state: one at a time over every cache.
std::mutex& FacesMutex() {
    static std::mutex m;
    return m;
}
} // namespace

FontCache::FontCache() {
    ready_ = TTF_Init() == 0;
    if (!ready_) Log::Error(std::string("fonts: cannot start SDL_ttf: ") + TTF_GetError());
}

FontCache::~FontCache() {
    {
        std::lock_guard faces(FacesMutex());
        for (auto& [key, entry] : fonts_)
            TTF_CloseFont(entry.font);
    }
    fonts_.clear();
    if (ready_) TTF_Quit(); // reference-counted by SDL_ttf
}

FontCache::Held::Held(Held&& other) noexcept
    : cache_(other.cache_), font_(other.font_), lock_(std::move(other.lock_)) {
    other.cache_ = nullptr;
    other.font_ = nullptr;
}

FontCache::Held::~Held() {
    if (lock_.owns_lock()) lock_.unlock();
    if (cache_) cache_->held_.fetch_sub(1);
}

FontCache::Entry* FontCache::Find(int pixelSize, bool bold, int heldHere) {
    if (!ready_ || pixelSize <= 0) return nullptr;
    std::lock_guard lock(m_);
    auto key = std::make_pair(pixelSize, bold);
    if (auto it = fonts_.find(key); it != fonts_.end()) return &it->second;
    if (failed_[bold]) return nullptr;
    std::lock_guard faces(FacesMutex());
    // Not while another thread renders with one of them: the cache then grows past its bound
    // until the next font opened with none held.
    if (fonts_.size() >= kMaxFonts && held_.load() == heldHere) {
        for (auto& [k, entry] : fonts_)
            TTF_CloseFont(entry.font);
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
    Entry& entry = fonts_[key];
    entry.font = font;
    return &entry;
}

TTF_Font* FontCache::Get(int pixelSize, bool bold) {
    Entry* e = Find(pixelSize, bold, 0);
    return e ? e->font : nullptr;
}

FontCache::Held FontCache::Hold(int pixelSize, bool bold) {
    Held h;
    // Counted before the look-up, so the font found is not closed before it is locked.
    held_.fetch_add(1);
    h.cache_ = this;
    if (Entry* e = Find(pixelSize, bold, 1)) {
        h.lock_ = std::unique_lock(e->inUse);
        h.font_ = e->font;
    }
    return h;
}

} // namespace engine
