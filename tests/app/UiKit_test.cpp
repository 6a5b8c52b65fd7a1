// Box art of screens that are not shown costs nothing: a dialog's card is painted the first time a
// frame draws it, not when the scene is assembled.
#include <gtest/gtest.h>

#include "app/UiKit.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/HeadlessFrontEnd.h"
#include "platform/scene/GameObject.h"
#include "platform/sprite/Sprite.h"
#include "platform/ui/Image.h"

using namespace engine;

namespace {
const Sprite& CardArt(Engine& e, const char* name) {
    GameObject* card = e.scene().Find(name);
    EXPECT_NE(card, nullptr) << name;
    return *card->GetComponent<Image>()->sprite;
}
} // namespace

TEST(UiKitArt, ADialogsCardIsPaintedWhenAFrameFirstDrawsIt) {
    Engine e;
    app::UiKit::Dialog(e.scene(), "Shown", 10, {800, 600}, "HELLO");
    GameObject& hidden = app::UiKit::Dialog(e.scene(), "Hidden", 11, {700, 500}, "LATER");
    hidden.SetActive(false);
    EXPECT_FALSE(CardArt(e, "Shown_Card").painted());
    EXPECT_FALSE(CardArt(e, "Hidden_Card").painted());

    HeadlessFrontEnd fe;
    ASSERT_NE(fe.RenderFrame(e), nullptr);
    EXPECT_TRUE(CardArt(e, "Shown_Card").painted());
    EXPECT_FALSE(CardArt(e, "Hidden_Card").painted());

    hidden.SetActive(true);
    ASSERT_NE(fe.RenderFrame(e), nullptr);
    EXPECT_TRUE(CardArt(e, "Hidden_Card").painted());
}
