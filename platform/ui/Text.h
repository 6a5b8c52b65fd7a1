#pragma once
// A UI label drawn in its element's rectangle, wrapped at its width. The renderer keeps one
// texture per label and renders it again only when the text or the style changes; the colour
// is a tint and costs nothing to change.
#include <string>

#include "platform/ui/Graphic.h"

namespace engine {

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

class Text : public Graphic {
public:
    // Labels rarely take presses; one that did would silently swallow those meant for what is under it.
    Text() { raycastTarget = false; }

    const std::string& text() const { return text_; }
    // Traces each change as a "label" event.
    void SetText(std::string text);

    float fontSize = 60; // reference units: the font's em height
    bool bold = false;
    TextAnchor alignment = TextAnchor::MiddleCenter;
    bool wrap = true; // at the rectangle's width; false: one line per line break
    // Shrinks the font (never grows it) until the rendered text fits the rectangle, so a long
    // caption or a small window never spills the text over what lies around the label.
    bool fitToBox = false;

private:
    std::string text_;
};

} // namespace engine
