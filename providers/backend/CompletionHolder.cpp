/*
 * Reports exceptions from completion callbacks to the engine, keeping Engine.h out of the header.
 */
#include "providers/backend/CompletionHolder.h"

#include "platform/engine/Engine.h"

namespace engine {

void CompletionHolder::ReportThrown(const char* what) {
    Engine::Current().ReportError("backend completion", what);
}

} // namespace engine
