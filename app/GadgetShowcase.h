#pragma once
// `pinata --scene gadgets`: a small scene with every gadget of the toolkit running, each in a
// labelled cell, for the docs' screenshots and the tests. The same driver, scripts and trace as
// the game's scene, in the window and headless.
namespace engine {
class Engine;
} // namespace engine

namespace app {

void BuildGadgetShowcase(engine::Engine& e);

} // namespace app
