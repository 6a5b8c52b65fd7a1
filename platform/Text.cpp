/*
 * Stores a label's text and traces it, but only when the text differs from the current one.
 */
#include "platform/Text.h"

#include "platform/GameObject.h"
#include "platform/Trace.h"

namespace engine {

void Text::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    Trace::Event("label", {{"object", gameObject().name()}, {"text", text_}});
}

} // namespace engine
