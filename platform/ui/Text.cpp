/*
 * Stores a label's text and traces real changes; setting the same text again returns early without
 * an event.
 */
#include "platform/ui/Text.h"

#include "platform/base/Trace.h"
#include "platform/scene/GameObject.h"

namespace engine {

void Text::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    Trace::Event("label", {{"object", gameObject().name()}, {"text", text_}});
}

} // namespace engine
