// Fonts held by several threads rendering at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/render/FontCache.h"
#include "platform/render/TextLayout.h"

using engine::FontCache;
using engine::TextLayout;

namespace {
std::vector<Uint8> Pixels(SDL_Surface* s) {
    std::vector<Uint8> out;
    if (!s) return out;
    for (int y = 0; y < s->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
        out.insert(out.end(), row, row + s->w * s->format->BytesPerPixel);
    }
    SDL_FreeSurface(s);
    return out;
}
} // namespace

// Threads sharing sizes (so the same font) and fitting searches crossing each other's sizes
// render what one thread alone renders.
TEST(FontCache, ThreadsRenderingAtOnceRenderWhatOneThreadRenders) {
    const std::vector<std::string> texts = {"Connecting", "PINATA\nPLUNGE", "1,250",
                                            "Tap to start the plunge"};
    auto render = [&](FontCache& fonts, size_t i) {
        const std::string& t = texts[i % texts.size()];
        const int size = 20 + int(i % 5) * 6;
        int fitted = 0;
        return i % 2
                   ? Pixels(TextLayout::Render(fonts, t, size, i % 3 == 0, 0, 1))
                   : Pixels(TextLayout::RenderFitting(fonts, t, size, i % 3 == 0, 160, 0, 160, 40, &fitted));
    };
    constexpr size_t kJobs = 24;
    std::vector<std::vector<Uint8>> alone(kJobs), together(kJobs);
    {
        FontCache fonts;
        for (size_t i = 0; i < kJobs; ++i)
            alone[i] = render(fonts, i);
    }
    FontCache fonts;
    // SDL shares a pixel format between its surfaces and frees it with the last one, under a
    // lock of its own that a race detector does not see: held here, it is never freed meanwhile.
    SDL_PixelFormat* format = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (size_t i = w; i < kJobs; i += 4)
                together[i] = render(fonts, i);
        });
    for (std::thread& t : threads)
        t.join();
    SDL_FreeFormat(format);
    for (size_t i = 0; i < kJobs; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(alone[i].empty());
        EXPECT_TRUE(together[i] == alone[i]);
    }
}
