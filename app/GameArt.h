#pragma once
// The game's art, drawn in code. Every sprite is painted once per process and shared after that,
// so building the scene again (tests do it often) costs nothing.
#include <memory>
#include <vector>

#include "platform/base/Math.h"
#include "platform/scene/Template.h"
#include "platform/sprite/Sprite.h"

namespace app {

class GameArt {
public:
    // World sprites, sized for a view about 5.4 units wide.
    static std::shared_ptr<engine::Sprite> Pinata();               // a striped donkey facing right
    static std::vector<std::shared_ptr<engine::Sprite>> Candies(); // item looks, in unlock order
    static std::shared_ptr<engine::Sprite> GoldenCandy();          // the rare item
    static std::shared_ptr<engine::Sprite> SpikyBall();            // the obstacle
    static std::shared_ptr<engine::Sprite> Wall();                 // inner edge at the pivot, rock outward
    static std::shared_ptr<engine::Sprite> ShaftBackdrop();        // fills the view behind the shaft
    static std::shared_ptr<engine::Sprite> Surface();              // the sky over the shaft, pivot on the rim
    static std::shared_ptr<engine::Sprite> Sparkle();
    static std::shared_ptr<engine::Sprite> DustLayer(); // faint specks on clear, tiles vertically
    static std::shared_ptr<engine::Sprite> BurstRing();

    // UI pictures.
    static std::shared_ptr<engine::Sprite> MenuBackdrop();
    static std::shared_ptr<engine::Sprite> Coin();
    static std::shared_ptr<engine::Sprite> Gear();
    static std::shared_ptr<engine::Sprite> Speaker();
    static std::shared_ptr<engine::Sprite> SpeakerMuted(); // the speaker, crossed out
    static std::shared_ptr<engine::Sprite> Note();         // two beamed notes: music on
    static std::shared_ptr<engine::Sprite> NoteMuted();    // one note, crossed out
    static std::shared_ptr<engine::Sprite> DepthArrow();
    static std::shared_ptr<engine::Sprite> Spinner();
    // Faint candies and sparkles on clear that tile both ways, for a scrolling raw image.
    static std::shared_ptr<engine::Sprite> CandyPattern();
    // A filled rounded rectangle of this size in pixels with a lighter top and a darker lip at the
    // bottom, for buttons and panels.
    static std::shared_ptr<engine::Sprite> RoundedBox(int width, int height, float radius,
                                                      engine::Color color, bool raised);

    // The app's icon: the pinata on a round badge in the menu's colours, pixels × pixels (16 to
    // 1024; std::invalid_argument otherwise). Painted larger and averaged down, so the small sizes
    // keep a clean silhouette; a light outline keeps the pinata apart from the badge at 16 px.
    static std::shared_ptr<engine::Sprite> AppIcon(int pixels);
    static constexpr int kAppIconMin = 16, kAppIconMax = 1024;

    // Paints the art of the connection screen and the menu now, largest first; a thread does it
    // while the window opens, so the first frames find it painted.
    static void PaintFirstScreens();

    // The catch effect "VFX_ItemCollection": sparks fly out and shrink, then the copy removes itself.
    static engine::Template CollectionBurst();
    static constexpr float kBurstSeconds = 0.35f;
    // The hit effect "VFX_Hit": a red flash with spikes flying out, a little longer than a catch.
    static engine::Template HitBurst();
    static constexpr float kHitBurstSeconds = 0.5f;
};

} // namespace app
