#include "platform/render/TextLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Text.h"

namespace engine {

namespace {
// The element's own scales relative to the canvas: they stretch the rendered texture.
Vector2 Stretch(const UiBox& box) {
    const float cs = box.canvasScale;
    if (cs <= 0) return {0, 0};
    return {std::fabs(box.unit.x) / cs, std::fabs(box.unit.y) / cs};
}

// The largest size from 1 to maxPixelSize at which fits(px, w, h) holds (w × h: the text's size at
// px, 0 when it cannot be rendered); 1 when none does. A text grows with its pixel size, so after
// the size asked for, the search starts from that size scaled to the box and steps a size at a
// time: the size a bisection finds, in two or three renders rather than seven, each a font's
// worth of glyphs.
template <class Fits> int LargestFitting(int maxPixelSize, int boxW, int boxH, Fits fits) {
    if (maxPixelSize <= 1) return 1;
    int w = 0, h = 0;
    if (fits(maxPixelSize, w, h)) return maxPixelSize;
    if (w <= 0 || h <= 0) return 1; // no font: no size renders
    const double scale = std::min(double(boxW) / w, double(boxH) / h);
    int guess = std::clamp(static_cast<int>(maxPixelSize * scale), 1, maxPixelSize - 1);
    if (fits(guess, w, h)) {
        while (guess + 1 < maxPixelSize && fits(guess + 1, w, h))
            ++guess;
        return guess;
    }
    while (guess > 1 && !fits(guess - 1, w, h))
        --guess;
    return std::max(guess - 1, 1);
}
} // namespace

bool TextLayout::Measure(FontCache& fonts, const std::string& text, int pixelSize, bool bold, int wrap,
                         int& w, int& h) {
    w = h = 0;
    if (text.empty()) return false;
    const FontCache::Held font = fonts.Hold(pixelSize, bold);
    if (!font) return false;
    // Rendered, not estimated: the wrapped renderer's own line breaks and heights decide.
    SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font.font(), text.c_str(), SDL_Color{255, 255, 255, 255},
                                                    static_cast<Uint32>(std::max(wrap, 0)));
    if (!s) return false;
    w = s->w;
    h = s->h;
    SDL_FreeSurface(s);
    return true;
}

int TextLayout::FitPixelSize(FontCache& fonts, const std::string& text, int maxPixelSize, bool bold, int wrap,
                             int boxW, int boxH) {
    return LargestFitting(maxPixelSize, boxW, boxH, [&](int px, int& w, int& h) {
        return Measure(fonts, text, px, bold, wrap, w, h) && w <= boxW && h <= boxH;
    });
}

SDL_Surface* TextLayout::Render(FontCache& fonts, const std::string& text, int pixelSize, bool bold, int wrap,
                                int align) {
    if (text.empty()) return nullptr;
    const FontCache::Held font = fonts.Hold(pixelSize, bold);
    if (!font) return nullptr;
    TTF_SetFontWrappedAlign(font.font(), align == 0   ? TTF_WRAPPED_ALIGN_LEFT
                                         : align == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                                      : TTF_WRAPPED_ALIGN_RIGHT);
    return TTF_RenderUTF8_Blended_Wrapped(font.font(), text.c_str(), SDL_Color{255, 255, 255, 255},
                                          static_cast<Uint32>(std::max(wrap, 0)));
}

SDL_Surface* TextLayout::RenderFitting(FontCache& fonts, const std::string& text, int maxPixelSize, bool bold,
                                       int wrap, int align, int boxW, int boxH, int* pixelSize) {
    // The same search as FitPixelSize, keeping the render of the best size so far rather than
    // rendering the text once more at the end: most labels fit at the first try.
    SDL_Surface* best = nullptr;
    const int size = LargestFitting(maxPixelSize, boxW, boxH, [&](int px, int& w, int& h) {
        SDL_Surface* s = Render(fonts, text, px, bold, wrap, align);
        w = s ? s->w : 0;
        h = s ? s->h : 0;
        if (s && s->w <= boxW && s->h <= boxH) {
            if (best) SDL_FreeSurface(best);
            best = s;
            return true;
        }
        if (s) SDL_FreeSurface(s);
        return false;
    });
    *pixelSize = size;
    // The search ends on the size that fitted last, so best is its render, unless none fitted.
    return best ? best : Render(fonts, text, size, bold, wrap, align);
}

int TextLayout::RequestedPixelSize(const Text& text, const UiBox& box) {
    return std::max(1, static_cast<int>(std::lround(text.fontSize * box.canvasScale)));
}

int TextLayout::WrapWidth(const Text& text, const UiBox& box) {
    const float fx = Stretch(box).x;
    if (!text.wrap || fx <= 0) return 0;
    const float w = box.rect().width / fx;
    return w >= 1 ? static_cast<int>(w) : 0;
}

Rect TextLayout::Place(const Text& text, const UiBox& box, float w, float h) {
    const Vector2 f = Stretch(box);
    const Rect r = box.rect();
    const float tw = w * f.x, th = h * f.y;
    const int col = static_cast<int>(text.alignment) % 3, row = static_cast<int>(text.alignment) / 3;
    const float x = col == 0 ? r.x : col == 1 ? r.x + (r.width - tw) / 2 : r.x + r.width - tw;
    const float y = row == 0 ? r.y : row == 1 ? r.y + (r.height - th) / 2 : r.y + r.height - th;
    return {x, y, tw, th};
}

LaidText TextLayout::Lay(FontCache& fonts, const Text& text, const UiBox& box) {
    LaidText out;
    const Vector2 f = Stretch(box);
    if (text.text().empty() || f.x <= 0 || f.y <= 0) return out;
    out.wrap = WrapWidth(text, box);
    int px = RequestedPixelSize(text, box);
    const Rect r = box.rect();
    if (text.fitToBox)
        px = FitPixelSize(fonts, text.text(), px, text.bold, out.wrap,
                          std::max(1, static_cast<int>(r.width / f.x)),
                          std::max(1, static_cast<int>(r.height / f.y)));
    int w = 0, h = 0;
    if (!Measure(fonts, text.text(), px, text.bold, out.wrap, w, h)) return out;
    out.pixelSize = px;
    out.rect = Place(text, box, float(w), float(h));
    // Half a pixel of slack: the box's edges fall between pixels.
    out.fits = out.rect.x >= r.x - 0.5f && out.rect.y >= r.y - 0.5f &&
               out.rect.x + out.rect.width <= r.x + r.width + 0.5f &&
               out.rect.y + out.rect.height <= r.y + r.height + 0.5f;
    return out;
}

} // namespace engine
