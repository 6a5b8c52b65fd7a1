#pragma once
// Where a UI label's text lands: the pixel size it is rendered at (smaller than its font size asks
// when the label fits its text to its box), the width it wraps at and the rectangle the rendered
// text covers. The renderer draws labels this way; layout checks ask the same questions.
#include <string>

#include "platform/base/Math.h"
#include "platform/render/FontCache.h"
#include "platform/ui/RectTransform.h"

namespace engine {

class Text;

struct LaidText {
    int pixelSize = 0; // 0: nothing to draw (no text, no font or no room)
    int wrap = 0;      // wrap width in the text's pixels, 0: line breaks only
    Rect rect;         // the rendered text in view pixels, before any rotation
    bool fits = true;  // the rendered text lies inside the label's box
};

class TextLayout {
public:
    // The size of the text rendered at pixelSize, wrapped at wrap (0: line breaks only); false
    // when the font cannot be had or the text is empty.
    static bool Measure(FontCache& fonts, const std::string& text, int pixelSize, bool bold, int wrap, int& w,
                        int& h);
    // The largest size from 1 to maxPixelSize at which the text fits boxW × boxH pixels; 1 when
    // none does.
    static int FitPixelSize(FontCache& fonts, const std::string& text, int maxPixelSize, bool bold, int wrap,
                            int boxW, int boxH);
    // The text rendered in white at FitPixelSize's size, which goes in *pixelSize, lines aligned by
    // align; the render that found the size is the one returned. Null when the font cannot be had
    // or the text cannot be rendered; the caller frees the surface.
    static SDL_Surface* RenderFitting(FontCache& fonts, const std::string& text, int maxPixelSize, bool bold,
                                      int wrap, int align, int boxW, int boxH, int* pixelSize);
    // A white render at pixelSize, lines aligned by align (0 left, 1 centre, 2 right).
    static SDL_Surface* Render(FontCache& fonts, const std::string& text, int pixelSize, bool bold, int wrap,
                               int align);
    // The pixel size asked for and the wrap width of a label in its box (before any fitting).
    static int RequestedPixelSize(const Text& text, const UiBox& box);
    static int WrapWidth(const Text& text, const UiBox& box);
    // The whole placement, as the renderer draws it.
    static LaidText Lay(FontCache& fonts, const Text& text, const UiBox& box);
    // Where a w × h pixel texture of the label goes in its box, by the label's alignment.
    static Rect Place(const Text& text, const UiBox& box, float w, float h);
};

} // namespace engine
