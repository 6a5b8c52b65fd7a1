/*
 * A routine that turns its target a little each frame, holding it weakly because it may be
 * destroyed between two frames.
 */
#include "gadgets/GoRotate.h"

#include "platform/base/Clock.h"
#include "platform/base/Object.h"
#include "platform/scene/Transform.h"

engine::Routine GoRotate::Rotate(engine::GameObject* target, float speed, bool clockwise, bool unscaled) {
    const engine::Weak<engine::GameObject> object(target);
    for (;;) {
        engine::GameObject* t = object.get();
        if (!t || t->destroyed() || !t->activeSelf()) co_return;
        const float step = unscaled ? engine::Time::unscaledDeltaTime() : engine::Time::deltaTime();
        const float angle = step * speed;
        // Positive angles about z turn counter-clockwise, hence the minus; at speed 90 a 0.02 s
        // frame turns 1.8 degrees.
        t->transform().RotateZ(clockwise ? -angle : angle);
        co_await engine::NextFrame{};
    }
}
