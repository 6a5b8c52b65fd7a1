#include "app/Launcher.h"
#include "platform/Engine.h"

namespace app {

void BuildScene(engine::Engine& e) { (void)e; }

} // namespace app
