// The headless script: any text. It is refused with a line number, or every action it holds is
// within the ranges the player relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/frontend/ScriptPlayer.h"

namespace {
// Aborting turns a broken property into a crash, which is how the fuzzer notices it and keeps the
// input.
void Check(bool ok, const char* what, int line) {
    if (ok) return;
    std::fprintf(stderr, "Script fuzz: line %d: %s\n", line, what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    engine::ScriptPlayer player;
    std::string error;
    if (!player.LoadText(text, &error)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The 0 passed as the line means that no action is involved.
        Check(error.rfind("script line ", 0) == 0, "refused without its line number", 0);
        return 0;
    }
    using Kind = engine::ScriptPlayer::Action::Kind;
    for (const auto& a : player.actions()) {
        Check(a.line >= 1, "an action without its line", a.line);
        // A start frame of -1 is within range, whereas a frame count to run may not go below 0.
        Check(a.atFrame >= -1 && a.runFrames >= 0, "a frame count out of range", a.line);
        // Infinity would pass a plain comparison with 0, so finiteness is tested as well. The
        // start second may be negative as far as this check goes.
        Check(std::isfinite(a.atSecond) && std::isfinite(a.runSeconds) && a.runSeconds >= 0,
              "a time out of range", a.line);
        Check(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.value) && a.value >= 0,
              "a position or time scale out of range", a.line);
        // Either unit is enough for a run, but a wait is measured in seconds alone.
        if (a.kind == Kind::Run) Check(a.runFrames > 0 || a.runSeconds > 0, "a run of nothing", a.line);
        if (a.kind == Kind::Wait) Check(a.runSeconds > 0, "a wait of no time", a.line);
    }
    return 0;
}
