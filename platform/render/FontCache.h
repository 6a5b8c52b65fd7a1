#pragma once
// The UI fonts (DejaVu Sans, regular and bold) opened once per pixel size. Holds a reference on
// SDL_ttf's initialisation, so engines and renderers can come and go freely. Several threads may
// render at once: each holds the font it renders with, and a font is held by one thread at a time.
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <SDL_ttf.h>

namespace engine {

class FontCache {
public:
    FontCache();
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // A font in use by the thread holding it; the font stays open while held.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&&) = delete;
        ~Held();
        TTF_Font* font() const { return font_; }
        explicit operator bool() const { return font_ != nullptr; }

    private:
        friend class FontCache;
        FontCache* cache_ = nullptr;
        TTF_Font* font_ = nullptr;
        std::unique_lock<std::mutex> lock_;
    };

    // Null (after one logged error per font file) when the font cannot be opened. For one thread
    // rendering alone.
    TTF_Font* Get(int pixelSize, bool bold);
    // The same font, held until the returned object goes.
    Held Hold(int pixelSize, bool bold);

private:
    struct Entry {
        TTF_Font* font = nullptr;
        std::mutex inUse;
    };
    // heldHere: the fonts the calling thread holds (counted in held_).
    Entry* Find(int pixelSize, bool bold, int heldHere);

    bool ready_ = false;
    bool failed_[2] = {false, false};
    std::mutex m_;             // the map and failed_
    std::atomic<int> held_{0}; // fonts held now: none is closed while any is
    std::map<std::pair<int, bool>, Entry> fonts_;
};

} // namespace engine
