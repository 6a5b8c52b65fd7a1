#pragma once
// Entry point shared by the window and headless runs: same scene, same frame loop.
#include <functional>
#include <string>
#include <vector>

namespace engine {
class Engine;
class Settings;
struct EmbeddedBackendDef;
} // namespace engine

namespace app {

// Every setting `--set` accepts, with its default and help line.
void DeclareSettings(engine::Settings& s);
// Assembles the game's scene in the engine.
void BuildScene(engine::Engine& e);
// The embedded store the game plays on by default: a fresh one starts with the built-in
// configuration.
engine::EmbeddedBackendDef GameStoreDef();
// The exit code of a run that ended on the connection screen because the saved data cannot be
// used (a damaged, foreign or unreadable store or account, an unwritable or full data folder).
constexpr int kExitSavedDataUnusable = 3;

// Runs `pinata` with these arguments (without the program name); returns the exit code.
// The scene builder is replaceable so tests can run the driver on a scene of their own.
int Launch(const std::vector<std::string>& args,
           const std::function<void(engine::Engine&)>& build = BuildScene);

} // namespace app
