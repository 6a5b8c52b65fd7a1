#include "app/Launcher.h"
#include "app/UiKit.h"
#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/EventSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

using namespace engine;

namespace app {

void BuildScene(Engine& e) {
    Scene& s = e.scene();
    e.SetTargetFrameRate(60);

    GameObject& cam = s.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().localPosition = {0, 0, -10};
    Camera& camera = cam.AddComponent<Camera>();
    camera.orthographicSize = 5;
    camera.backgroundColor = Color::Rgb(38, 24, 64);

    s.CreateObject("EventSystem").AddComponent<EventSystem>();

    GameObject& title = UiKit::Screen(s, "Title", 0);
    UiKit::Label(title, "Label_Title", "Pinata Plunge", {0, 500}, {1000, 220}, 130, Color::Rgb(255, 214, 64),
                 true);
    Text& status = UiKit::Label(title, "Label_Status", "Press start", {0, -450}, {900, 100}, 60);
    auto presses = std::make_shared<int>(0);
    UiKit::Button(
        title, "Button_Start", "START", {0, -250}, {520, 170}, Color::Rgb(232, 62, 140), [&status, presses] {
            ++*presses;
            status.SetText("Started " + std::to_string(*presses) + (*presses == 1 ? " time" : " times"));
            Log::Info("Start pressed");
        });
}

} // namespace app
