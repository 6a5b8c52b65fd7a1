/*
 * Paints the game's pictures in code: candies, hazards, scenery, interface icons, two burst
 * effects and the app's icon. Most methods hand out a shared sprite kept for the life of the
 * process, and Lazy puts off the painting until the pixels are needed, so asking for a sprite is
 * cheap. Paint functions work in pixels with y running down, and later shapes cover earlier ones,
 * so the order of the calls is the layering. Scattered details come from fixed formulas, so a
 * picture comes out the same each time. AppIcon differs: it paints at once and returns a new
 * sprite on each call.
 */
#include "app/GameArt.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/render/SpriteRenderer.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"
#include "platform/tween/Tween.h"

using namespace engine;

namespace app {

namespace {

// The colour channels run from 0 to 255 but alpha from 0 to 1, as in Rgb(255, 220, 80, 0.18f).
Color Rgb(int r, int g, int b, float a = 1) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

// Linear in all four channels: t = 0 gives a and t = 1 gives b. t is not clamped, so the caller
// keeps it in that range.
Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Color WithAlpha(Color c, float a) {
    c.a = a;
    return c;
}

// In a painter y runs down, so angles grow clockwise: 0 is right, 90 down, -90 up. Radius 10 at 90
// degrees from (64, 64) gives (64, 74). The burst effects use it for positions in the scene as
// well.
Vector2 Polar(Vector2 centre, float radius, float degrees) {
    const float r = degrees * kDeg2Rad;
    return {centre.x + radius * std::cos(r), centre.y + radius * std::sin(r)};
}

// Points alternating between the outer and inner radius; the first outer point looks up.
std::vector<Vector2> Star(Vector2 centre, int points, float outer, float inner, float turnDegrees = 0) {
    // Corners are 180 / points degrees apart: a five-pointed star has ten, starting with an outer
    // one at -90 and an inner one at -54.
    std::vector<Vector2> out;
    for (int i = 0; i < points * 2; ++i)
        out.push_back(Polar(centre, i % 2 ? inner : outer, -90 + turnDegrees + i * 180.0f / points));
    return out;
}

// A wedge of a disc from a to b degrees, its arc made of short chords.
std::vector<Vector2> Wedge(Vector2 centre, float radius, float a, float b) {
    // The list starts at the centre, so the closed polygon has two straight sides. Nine points
    // make eight chords; a wedge of 30 degrees gets one every 3.75 degrees.
    std::vector<Vector2> out{centre};
    for (int i = 0; i <= 8; ++i)
        out.push_back(Polar(centre, radius, a + (b - a) * i / 8.0f));
    return out;
}

// An arc as a chain of round-capped lines.
void Arc(Painter& p, Vector2 centre, float radius, float a, float b, float thickness, Color c) {
    // b may be smaller than a; the steps then run the other way round. The round caps of
    // neighbouring lines overlap and hide the joints.
    const int n = 12;
    for (int i = 0; i < n; ++i)
        p.Line(Polar(centre, radius, a + (b - a) * i / n), Polar(centre, radius, a + (b - a) * (i + 1) / n),
               thickness, c);
}

// Soft shine on the upper left of a round thing.
void Shine(Painter& p, Vector2 centre, Vector2 radii) {
    p.Ellipse(centre, radii, Color(1, 1, 1, 0.45f));
    // A smaller patch, moved up and left by a share of the radii, brightens part of the first one.
    p.Ellipse({centre.x - radii.x * 0.25f, centre.y - radii.y * 0.2f}, radii * 0.45f, Color(1, 1, 1, 0.5f));
}

// Made once per process, on first use; its pixels are painted when a renderer first draws it.
template <class F>
std::shared_ptr<Sprite> Lazy(int w, int h, F paint, float ppu = 100, Vector2 pivot = {0.5f, 0.5f}) {
    // The painting lambda copies w, h and paint, because it runs after this call has returned.
    // Each call makes a new sprite; the sharing comes from the callers that keep the result, such
    // as Cached and RoundedBox.
    return Sprite::CreateLazy(
        w, h,
        [w, h, paint] {
            Painter p(w, h);
            paint(p);
            return p.ToRgba();
        },
        ppu, pivot);
}

// Made once per process, on first use.
template <class F> std::shared_ptr<Sprite> Cached(F paint) {
    // Every lambda has a type of its own, so each place that calls this gets its own flag and
    // sprite. Passing the same function pointer type from two places would make them share one
    // picture. call_once makes a second thread wait until the first has stored the sprite.
    static std::once_flag once;
    static std::shared_ptr<Sprite> sprite;
    std::call_once(once, [&] { sprite = paint(); });
    return sprite;
}

constexpr float kCandyPpu = 150; // 128 px → 0.85 units

std::shared_ptr<Sprite> Peppermint() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            const Vector2 c{64, 64};
            // The shadow is the candy's own disc four pixels lower, drawn first, so only a
            // crescent of it shows at the bottom.
            p.Circle({64, 68}, 54, Color(0, 0, 0, 0.18f));
            p.Circle(c, 54, Rgb(250, 246, 240));
            // Each wedge runs from 10 to 40 degrees past a multiple of 60, so red and cream
            // alternate in equal parts of 30 degrees.
            for (int i = 0; i < 6; ++i)
                p.Polygon(Wedge(c, 52, i * 60.0f + 10, i * 60.0f + 40), Rgb(228, 40, 60));
            p.Ring(c, 52, 5, Rgb(200, 30, 50));
            p.Circle(c, 9, Rgb(250, 246, 240));
            Shine(p, {46, 40}, {18, 10});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Bonbon() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            const Color wrap = Rgb(64, 150, 255), dark = Rgb(30, 90, 200);
            p.Polygon({{36, 64}, {6, 38}, {12, 64}, {6, 90}}, dark);
            p.Polygon({{92, 64}, {122, 38}, {116, 64}, {122, 90}}, dark);
            p.Ellipse({64, 64}, {38, 30}, wrap);
            // Comes after the wrapper and its twisted ends, and before the dark ties and the
            // shine, so those two stay free of stripes.
            p.Stripes(Color(1, 1, 1, 0.35f), 18, 6, 35, true);
            p.Line({28, 60}, {28, 68}, 6, dark);
            p.Line({100, 60}, {100, 68}, 6, dark);
            Shine(p, {52, 48}, {16, 8});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Lollipop() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            p.Line({64, 70}, {64, 124}, 9, Rgb(245, 235, 215));
            p.Line({66, 74}, {66, 124}, 3, Rgb(210, 195, 170));
            const Vector2 c{64, 50};
            p.Circle(c, 44, Rgb(255, 92, 180));
            // An Archimedean spiral of lighter candy.
            Vector2 last = c;
            for (int i = 1; i <= 90; ++i) {
                const float t = i / 90.0f;
                Vector2 q = Polar(c, 40 * t, t * 3 * 360);
                p.Line(last, q, 6, Rgb(255, 215, 240));
                last = q;
            }
            p.Ring(c, 44, 3, Rgb(220, 50, 150));
            Shine(p, {48, 32}, {13, 7});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Gumdrop() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            const Color body = Rgb(70, 205, 110);
            p.Ellipse({64, 104}, {48, 10}, Color(0, 0, 0, 0.2f));
            p.Ellipse({64, 70}, {46, 42}, body);
            p.Rectangle({18, 70, 92, 32}, body);
            p.Ellipse({64, 102}, {46, 6}, Rgb(40, 160, 80));
            // Sugar grains on a golden-angle spiral: scattered but the same every time.
            for (int i = 0; i < 26; ++i) {
                // The square root spreads the grains evenly over the area; a plain i / 26 would
                // crowd them in the middle. The last one lies at 40 x sqrt(25.5 / 26), about 39.6.
                const float r = 40 * std::sqrt((i + 0.5f) / 26.0f), a = i * 137.5f;
                Vector2 q = Polar({64, 70}, r, a);
                // Drops grains that would land by the darker base, which is centred at y = 102.
                if (q.y > 98) continue;
                p.Circle(q, 2.4f, Color(1, 1, 1, 0.65f));
            }
            Shine(p, {46, 46}, {14, 9});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Truffle() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            p.Circle({64, 68}, 50, Color(0, 0, 0, 0.2f));
            p.Circle({64, 64}, 50, Rgb(120, 70, 40));
            p.Circle({64, 60}, 44, Rgb(140, 84, 50));
            for (int row = 0; row < 3; ++row) {
                const float y = 42 + row * 16;
                // Strokes start 14 pixels apart and are 7 wide, even ones slanting down and odd
                // ones up, which gives a broken zigzag.
                for (int i = 0; i < 6; ++i)
                    p.Line({24 + i * 14.0f, y}, {31 + i * 14.0f, y + (i % 2 ? -7 : 7)}, 4,
                           Rgb(235, 200, 160));
            }
            Shine(p, {46, 40}, {14, 8});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Heart() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            // Two circles and a triangle, scaled from the origin by s and then shifted. A smaller
            // heart therefore needs a shift to stay centred: at s = 0.9 the middle, 64, becomes
            // 57.6, and 6.4 brings it back.
            auto heart = [&](float dx, float dy, float s, Color c) {
                p.Circle({44 * s + dx, 48 * s + dy}, 26 * s, c);
                p.Circle({84 * s + dx, 48 * s + dy}, 26 * s, c);
                p.Polygon(
                    {{20 * s + dx, 58 * s + dy}, {108 * s + dx, 58 * s + dy}, {64 * s + dx, 112 * s + dy}},
                    c);
            };
            heart(0, 4, 1, Color(0, 0, 0, 0.18f));
            heart(0, 0, 1, Rgb(240, 50, 90));
            heart(6.4f, 6.4f, 0.9f, Rgb(255, 90, 125));
            Shine(p, {42, 40}, {12, 8});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> StarCandy() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            p.Polygon(Star({64, 70}, 5, 58, 26), Color(0, 0, 0, 0.18f));
            p.Polygon(Star({64, 66}, 5, 58, 26), Rgb(255, 170, 20));
            // Smaller in both radii than the orange star beneath it, so that one stays visible as
            // a rim.
            p.Polygon(Star({64, 66}, 5, 46, 20), Rgb(255, 215, 60));
            p.Circle({54, 64}, 4, Rgb(90, 50, 10));
            p.Circle({74, 64}, 4, Rgb(90, 50, 10));
            // From 20 to 160 degrees the arc passes through 90, its lowest point, so the mouth
            // smiles.
            Arc(p, {64, 70}, 9, 20, 160, 3, Rgb(90, 50, 10));
            Shine(p, {50, 44}, {9, 6});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Donut() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            const Vector2 c{64, 64};
            p.Ring({64, 68}, 36, 34, Color(0, 0, 0, 0.18f));
            p.Ring(c, 36, 36, Rgb(220, 160, 90));
            p.Ring({64, 61}, 35, 28, Rgb(255, 130, 190));
            const Color sprinkle[4] = {Rgb(255, 255, 255), Rgb(80, 200, 255), Rgb(255, 230, 60),
                                       Rgb(120, 230, 120)};
            for (int i = 0; i < 14; ++i) {
                // Odd sprinkles are turned a further 9 degrees and the radius cycles through 24,
                // 31 and 38, so the fourteen do not look like a plain circle.
                const float a = i * 360.0f / 14 + (i % 2) * 9;
                const float r = 31 + (i % 3 - 1) * 7;
                Vector2 q = Polar({64, 61}, r, a);
                // Half of a stroke 8 pixels long. Its tilt follows the angle at another rate, so
                // neighbours point different ways.
                Vector2 d = Polar({0, 0}, 4, a * 2.3f + 40);
                p.Line(q - d, q + d, 3.5f, sprinkle[i % 4]);
            }
            Shine(p, {40, 36}, {10, 6});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> CandyCane() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            const Color white = Rgb(252, 248, 244);
            p.Line({74, 40}, {74, 120}, 18, white);
            // Starts at 0 degrees, which is (74, 40), the top of the stick, and runs backwards
            // over the top to (30, 40). The stripes come after both parts, so they cross the whole
            // cane.
            Arc(p, {52, 40}, 22, 0, -180, 18, white);
            p.Stripes(Rgb(230, 40, 60), 20, 8, 45, true);
            Shine(p, {70, 80}, {3, 22});
        },
        kCandyPpu);
}

std::shared_ptr<Sprite> Cupcake() {
    return Lazy(
        128, 128,
        [=](Painter& p) {
            p.Polygon({{26, 70}, {102, 70}, {92, 120}, {36, 120}}, Rgb(80, 170, 230));
            // Laid before the frosting, so only the paper cup is striped.
            p.Stripes(Rgb(50, 130, 200), 14, 5, 0, true);
            p.Ellipse({64, 62}, {44, 18}, Rgb(255, 240, 245));
            p.Ellipse({50, 48}, {24, 16}, Rgb(255, 240, 245));
            p.Ellipse({76, 46}, {22, 16}, Rgb(255, 240, 245));
            p.Ellipse({64, 34}, {18, 14}, Rgb(255, 240, 245));
            p.Ellipse({64, 62}, {44, 18}, Color(1, 0.6f, 0.8f, 0.35f));
            p.Circle({66, 18}, 10, Rgb(230, 30, 50));
            p.Line({66, 10}, {76, 2}, 3, Rgb(90, 140, 40));
            Shine(p, {50, 38}, {10, 6});
        },
        kCandyPpu);
}

} // namespace

std::shared_ptr<Sprite> GameArt::Pinata() {
    return Cached([] {
        return Lazy(
            256, 256,
            [=](Painter& p) {
                // The silhouette first, so the stripes can be laid over exactly it.
                const Color base = Rgb(70, 170, 255);
                p.RoundedRectangle({36, 100, 160, 78}, 34, base);                // body
                p.Polygon({{150, 128}, {168, 58}, {206, 58}, {196, 132}}, base); // neck
                p.Ellipse({198, 62}, {38, 30}, base);                            // head
                p.Ellipse({228, 76}, {24, 20}, base);                            // snout
                for (float x : {50.0f, 82.0f, 142.0f, 168.0f})
                    p.RoundedRectangle({x, 160, 24, 66}, 8, base); // legs
                // Five paper bands, laid from the widest down so each keeps a slice of its own.
                const float band = 14;
                // Each pass repeats every 70 pixels and is one band narrower than the last: 56,
                // 42, 28, then 14. Every colour keeps the 14 pixels that the next pass leaves
                // free, and the fifth band is the blue base. Another order would bury the narrower
                // stripes.
                p.Stripes(Rgb(255, 220, 60), band * 5, band * 4, 90, true);
                p.Stripes(Rgb(255, 140, 40), band * 5, band * 3, 90, true);
                p.Stripes(Rgb(255, 80, 160), band * 5, band * 2, 90, true);
                p.Stripes(Rgb(90, 210, 110), band * 5, band, 90, true);
                // Crepe-paper fringe: a shadow under every band and fine vertical creases.
                p.Stripes(Color(0, 0, 0, 0.22f), band, 3, 90, true);
                p.Stripes(Color(1, 1, 1, 0.12f), 7, 2, 0, true);
                p.VerticalGradient(Color(1, 1, 1, 0.18f), Color(0, 0, 0, 0.22f), true);
                // Details over the stripes.
                p.Polygon({{178, 40}, {168, 2}, {194, 34}}, Rgb(255, 80, 160)); // ears
                p.Polygon({{198, 36}, {204, 0}, {216, 38}}, Rgb(255, 140, 40));
                p.Polygon({{181, 34}, {174, 12}, {189, 31}}, Rgb(255, 200, 230));
                p.Ellipse({190, 30}, {20, 8}, Rgb(255, 220, 60)); // a paper tuft between the ears
                for (int i = 0; i < 5; ++i)
                    p.Line({186.0f + i * 4, 26}, {182.0f + i * 5, 14}, 3,
                           i % 2 ? Rgb(255, 80, 160) : Rgb(90, 210, 110));
                p.Circle({206, 56}, 9, Color::White());
                p.Circle({208, 57}, 5, Rgb(30, 20, 40));
                p.Circle({210, 54}, 1.8f, Color::White());
                p.Circle({240, 80}, 3, Rgb(60, 30, 50));
                Arc(p, {228, 84}, 10, 30, 120, 2.5f, Rgb(60, 30, 50));
                // The hooves use the legs' x values and cover their last 12 pixels, since the legs
                // run from 160 to 226. They come after the stripes to stay plain.
                for (float x : {50.0f, 82.0f, 142.0f, 168.0f})
                    p.RoundedRectangle({x, 214, 24, 12}, 4, Rgb(60, 40, 70));
                // The tail: streamers from the rump.
                const Color tail[4] = {Rgb(255, 80, 160), Rgb(255, 220, 60), Rgb(70, 170, 255),
                                       Rgb(90, 210, 110)};
                // The streamers start 3 pixels apart and end 12 apart in height, so they fan out:
                // the first ends at (10, 150), the last at (19, 186).
                for (int i = 0; i < 4; ++i)
                    p.Line({40, 118.0f + i * 3}, {10.0f + i * 3, 150.0f + i * 12}, 5, tail[i]);
                // The hook it hangs from.
                p.Ring({116, 92}, 8, 4, Rgb(230, 230, 240));
            },
            190); // about 1.35 units across
    });
}

std::vector<std::shared_ptr<Sprite>> GameArt::Candies() {
    // Keeps its own flag and list because Cached holds a single sprite. The caller gets a copy of
    // the list whose pointers refer to the same ten sprites.
    static std::once_flag once;
    static std::vector<std::shared_ptr<Sprite>> all;
    std::call_once(once, [] {
        all = {Peppermint(), Bonbon(),    Lollipop(), Gumdrop(),   Truffle(),
               Heart(),      StarCandy(), Donut(),    CandyCane(), Cupcake()};
    });
    return all;
}

std::shared_ptr<Sprite> GameArt::GoldenCandy() {
    return Cached([] {
        return Lazy(
            160, 160,
            [=](Painter& p) {
                const Vector2 c{80, 80};
                p.Circle(c, 76, Rgb(255, 220, 80, 0.18f));
                p.Circle(c, 62, Rgb(255, 220, 80, 0.25f));
                // The points are 45 degrees apart, so a turn of 22.5 puts the top between two of
                // them.
                p.Polygon(Star(c, 8, 60, 44, 22.5f), Rgb(255, 240, 170, 0.55f));
                p.Circle(c, 46, Rgb(200, 130, 10));
                p.Circle(c, 41, Rgb(255, 200, 40));
                p.Ring(c, 33, 3, Rgb(210, 140, 20));
                p.Polygon(Star(c, 5, 26, 11), Rgb(255, 245, 190));
                Shine(p, {64, 58}, {14, 8});
                // Twinkles.
                for (auto [x, y, s] :
                     {std::tuple{128.0f, 30.0f, 12.0f}, {30.0f, 128.0f, 9.0f}, {136.0f, 118.0f, 7.0f}}) {
                    // s is half the length of each arm of the cross.
                    p.Line({x - s, y}, {x + s, y}, 3, Color::White());
                    p.Line({x, y - s}, {x, y + s}, 3, Color::White());
                }
            },
            kCandyPpu); // 1.07 units, with its glow
    });
}

std::shared_ptr<Sprite> GameArt::SpikyBall() {
    return Cached([] {
        return Lazy(
            160, 160,
            [=](Painter& p) {
                const Vector2 c{80, 80};
                // The dark star reaches 76 and the red one 70, so the spikes get a dark edge. Both
                // have inner corners at 48, which the body's radius of 50 covers, so the spikes
                // seem to grow out of the ball.
                p.Polygon(Star(c, 14, 76, 48), Rgb(120, 20, 40));
                p.Polygon(Star(c, 14, 70, 48), Rgb(235, 55, 70));
                p.Circle(c, 50, Rgb(60, 25, 75));
                p.Circle({80, 76}, 44, Rgb(90, 40, 110));
                // An angry face, so nobody mistakes it for candy.
                p.Ellipse({64, 82}, {11, 13}, Color::White());
                p.Ellipse({96, 82}, {11, 13}, Color::White());
                p.Circle({66, 86}, 6, Rgb(200, 20, 30));
                p.Circle({94, 86}, 6, Rgb(200, 20, 30));
                // The brows fall from y = 64 at the outside to 74 near the middle, which makes the
                // frown.
                p.Line({50, 64}, {74, 74}, 6, Rgb(30, 10, 40));
                p.Line({110, 64}, {86, 74}, 6, Rgb(30, 10, 40));
                // From 200 to 340 degrees the arc passes over its top at 270, so the corners of
                // the mouth turn down.
                Arc(p, {80, 116}, 14, 200, 340, 5, Rgb(30, 10, 40));
                Shine(p, {62, 54}, {12, 7});
            },
            kCandyPpu);
    });
}

std::shared_ptr<Sprite> GameArt::Wall() {
    return Cached([] {
        // The pivot is the inner edge; the rock runs outward to the right. Its grain is vertical,
        // so a wall standing still beside the rising camera never seems to slide.
        const int w = 90, h = 256;
        return Lazy(w, h,
                    [=](Painter& p) {
                        // One column of pixels at a time, with t reaching exactly 1 in the last.
                        // The square root puts half of the darkening into about the first quarter:
                        // at x = 22, t is 0.25 and the mix 0.5.
                        for (int x = 0; x < w; ++x) {
                            const float t = x / float(w - 1);
                            Color c = Mix(Rgb(92, 52, 120), Rgb(34, 18, 52), std::sqrt(t));
                            p.Rectangle({float(x), 0, 1, float(h)}, c);
                        }
                        for (auto [x, width, a] : {std::tuple{14.0f, 3.0f, 0.35f},
                                                   {27.0f, 2.0f, 0.25f},
                                                   {44.0f, 4.0f, 0.3f},
                                                   {63.0f, 2.0f, 0.2f},
                                                   {78.0f, 3.0f, 0.2f}})
                            p.Rectangle({x, 0, width, float(h)}, Color(0, 0, 0, a));
                        // Drawn over the rock and its grain, so the inner edge, where the pivot
                        // is, stays a clear bright line with a soft glow beside it.
                        p.Rectangle({0, 0, 10, float(h)}, Rgb(255, 120, 210, 0.35f));
                        p.Rectangle({0, 0, 4, float(h)}, Rgb(255, 170, 235));
                    },
                    100, {0, 0.5f}); // 0.9 units wide, stretched in height by the scene
    });
}

std::shared_ptr<Sprite> GameArt::ShaftBackdrop() {
    return Cached([] {
        const int w = 270, h = 480;
        return Lazy(
            w, h,
            [=](Painter& p) {
                p.Fill(Rgb(28, 16, 52));
                p.VerticalGradient(Rgb(70, 34, 110), Rgb(22, 12, 42));
                // Light falling in from the surface far above.
                p.Polygon({{90, 0}, {150, 0}, {190, 480}, {70, 480}}, Rgb(255, 200, 255, 0.07f));
                // Like the first beam, these widen on the way down, here from 30 pixels to 60 and
                // from 30 to 40.
                p.Polygon({{160, 0}, {190, 0}, {250, 480}, {190, 480}}, Rgb(200, 220, 255, 0.05f));
                p.Polygon({{30, 0}, {60, 0}, {40, 480}, {0, 480}}, Rgb(255, 220, 200, 0.04f));
            },
            50); // 5.4 x 9.6 units: the whole 9:16 view
    });
}

std::shared_ptr<Sprite> GameArt::Surface() {
    return Cached([] {
        // 6 x 13 units: wide enough for the view, tall enough for the camera's highest point.
        const int w = 150, h = 325;
        return Lazy(w, h,
                    [=](Painter& p) {
                        p.Fill(Rgb(120, 200, 255));
                        p.VerticalGradient(Rgb(90, 170, 250), Rgb(255, 210, 170));
                        for (auto [x, y, r] : {std::tuple{30.0f, 120.0f, 14.0f},
                                               {46.0f, 114.0f, 18.0f},
                                               {64.0f, 122.0f, 12.0f},
                                               {110.0f, 200.0f, 12.0f},
                                               {124.0f, 194.0f, 16.0f},
                                               {138.0f, 202.0f, 10.0f}})
                            p.Circle({x, y}, r, Color(1, 1, 1, 0.8f));
                        // The rim of the shaft: a grassy lip with the dark opening under it.
                        p.Rectangle({0, float(h - 14), float(w), 14}, Rgb(70, 40, 90));
                        // Runs from h - 20 to h - 12, so it overlaps the dark strip by two pixels
                        // and no sky shows between them.
                        p.Rectangle({0, float(h - 20), float(w), 8}, Rgb(90, 200, 110));
                        // Blades 6 pixels wide fill the width of 150 with exactly 25; a width that
                        // is not a multiple of 6 would cut the last one.
                        for (int i = 0; i < w; i += 6)
                            p.Polygon({{float(i), float(h - 19)},
                                       {i + 3.0f, float(h - 26)},
                                       {i + 6.0f, float(h - 19)}},
                                      Rgb(110, 220, 120));
                    },
                    25, {0.5f, 0});
    });
}

// White, like BurstRing, so that a renderer's colour can tint it; both burst effects rely on this.
std::shared_ptr<Sprite> GameArt::Sparkle() {
    return Cached([] {
        return Lazy(
            64, 64,
            [=](Painter& p) {
                p.Circle({32, 32}, 16, Color(1, 1, 1, 0.35f));
                p.Polygon(Star({32, 32}, 4, 30, 7), Color::White());
                p.Circle({32, 32}, 6, Color::White());
            },
            200);
    });
}

std::shared_ptr<Sprite> GameArt::BurstRing() {
    return Cached([] {
        return Lazy(
            128, 128,
            [=](Painter& p) {
                p.Ring({64, 64}, 52, 10, Color(1, 1, 1, 0.55f));
                p.Ring({64, 64}, 52, 4, Color(1, 1, 1, 0.9f));
            },
            160);
    });
}

std::shared_ptr<Sprite> GameArt::MenuBackdrop() {
    return Cached([] {
        const int w = 360, h = 640;
        return Lazy(
            w, h,
            [=](Painter& p) {
                p.Fill(Rgb(40, 20, 70));
                p.VerticalGradient(Rgb(255, 140, 120), Rgb(60, 24, 100));
                p.Circle({180, 250}, 170, Rgb(255, 230, 150, 0.18f));
                p.Circle({180, 250}, 120, Rgb(255, 230, 150, 0.18f));
                // Confetti, placed by a fixed pattern.
                const Color colours[5] = {Rgb(255, 220, 60), Rgb(255, 80, 160), Rgb(70, 170, 255),
                                          Rgb(90, 210, 110), Rgb(255, 255, 255)};
                for (int i = 0; i < 60; ++i) {
                    // Multiples of a fixed step, wrapped into the picture, look scattered but
                    // repeat exactly. For i = 4, x is 389.24 - 360 = 29.24 and y is 653.8 - 640 =
                    // 13.8.
                    const float x = std::fmod(i * 97.31f, float(w)), y = std::fmod(i * 157.7f + 23, float(h));
                    // Half of a strip 10 pixels long, turned 47 degrees further for each piece.
                    const Vector2 d = Polar({0, 0}, 5, i * 47.0f);
                    p.Line({x - d.x, y - d.y}, {x + d.x, y + d.y}, 3.5f, WithAlpha(colours[i % 5], 0.55f));
                }
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::Coin() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                // The dark disc lies four pixels lower than the face and shows below it as the
                // coin's thickness.
                p.Circle({48, 51}, 42, Rgb(170, 100, 0));
                p.Circle({48, 47}, 42, Rgb(255, 196, 40));
                p.Circle({48, 47}, 32, Rgb(240, 160, 20));
                p.Polygon(Star({48, 47}, 5, 22, 9), Rgb(255, 230, 120));
                Shine(p, {36, 30}, {10, 6});
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::Gear() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                const Vector2 c{48, 48};
                for (int i = 0; i < 8; ++i) {
                    const float a = i * 45.0f;
                    // A tooth spans 28 degrees at radius 28 but only 18 degrees at radius 42, so
                    // it narrows towards its tip.
                    p.Polygon({Polar(c, 28, a - 14), Polar(c, 42, a - 9), Polar(c, 42, a + 9),
                               Polar(c, 28, a + 14)},
                              Color::White());
                }
                p.Ring(c, 23, 18, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::Speaker() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                p.Polygon({{14, 36}, {30, 36}, {52, 16}, {52, 80}, {30, 60}, {14, 60}}, Color::White());
                // From -45 to 45 degrees the waves open to the right, away from the horn.
                Arc(p, {50, 48}, 16, -45, 45, 6, Color::White());
                Arc(p, {50, 48}, 30, -45, 45, 6, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::SpeakerMuted() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                // The horn has the same corners as in Speaker, so it does not jump when one icon
                // replaces the other; keep the two alike.
                p.Polygon({{14, 36}, {30, 36}, {52, 16}, {52, 80}, {30, 60}, {14, 60}}, Color::White());
                p.Line({60, 34}, {84, 62}, 6, Color::White());
                p.Line({84, 34}, {60, 62}, 6, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::Note() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                p.Ellipse({26, 72}, {13, 10}, Color::White());
                p.Ellipse({66, 64}, {13, 10}, Color::White());
                p.Line({37, 70}, {37, 22}, 6, Color::White());
                p.Line({77, 62}, {77, 14}, 6, Color::White());
                p.Polygon({{34, 18}, {80, 10}, {80, 24}, {34, 32}}, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::NoteMuted() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                p.Ellipse({26, 72}, {13, 10}, Color::White());
                p.Line({37, 70}, {37, 18}, 6, Color::White());
                p.Polygon({{34, 14}, {40, 14}, {54, 30}, {50, 40}, {40, 28}}, Color::White());
                // The same cross as in SpeakerMuted. A single note stands beside it, because the
                // second note of Note would lie under it.
                p.Line({60, 34}, {84, 62}, 6, Color::White());
                p.Line({84, 34}, {60, 62}, 6, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::DepthArrow() {
    return Cached([] {
        return Lazy(
            96, 96,
            [=](Painter& p) {
                // The shaft ends at y = 54, inside the head that begins at 50, so no gap can show
                // between them.
                p.Rectangle({38, 10, 20, 44}, Color::White());
                p.Polygon({{18, 50}, {78, 50}, {48, 86}}, Color::White());
            },
            100);
    });
}

std::shared_ptr<Sprite> GameArt::Spinner() {
    return Cached([] {
        return Lazy(
            128, 128,
            [=](Painter& p) {
                p.Ring({64, 64}, 52, 12, Color(1, 1, 1, 0.25f));
                // The three dots lie on the ring about 60 degrees apart, smaller and fainter going
                // clockwise from the top, like a tail. The picture itself does not turn.
                p.Circle({64, 12}, 12, Rgb(255, 214, 64));
                p.Circle({110, 40}, 9, Rgb(255, 214, 64, 0.7f));
                p.Circle({110, 90}, 7, Rgb(255, 214, 64, 0.45f));
            },
            128);
    });
}

// Returns the same sprite for the same size, radius, colour and style. Entries are not removed, so
// each new combination stays in memory for the rest of the process.
std::shared_ptr<Sprite> GameArt::RoundedBox(int width, int height, float radius, Color color, bool raised) {
    using Key = std::tuple<int, int, int, int, int, int, int, bool>;
    static std::mutex m;
    static std::map<Key, std::shared_ptr<Sprite>> cache;
    auto byte = [](float v) { return int(std::lround(Clamp01(v) * 255)); };
    // Floats are rounded to whole numbers, so nearly equal requests share an entry: radii 22.1 and
    // 22.2 both give 88. The sprite then has the exact values of whichever was asked for first.
    const Key key{width,         height,        int(radius * 4), byte(color.r),
                  byte(color.g), byte(color.b), byte(color.a),   raised};
    // Held from the search to the insertion, so two threads cannot each make a sprite for one key.
    // It is not held for long, since Lazy leaves the painting for later.
    std::lock_guard lock(m);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto sprite = Lazy(width, height, [=](Painter& p) {
        // The lip is 7 percent of the height but at least 3 pixels: 9.8 for a height of 140, and 3
        // for a height of 30, where 7 percent would be 2.1.
        const float lip = raised ? std::max(3.0f, height * 0.07f) : 0;
        if (raised) {
            p.RoundedRectangle({0, 0, float(width), float(height)}, radius,
                               {color.r * 0.62f, color.g * 0.62f, color.b * 0.62f, color.a});
        }
        // For a raised box the face is shorter by the lip and leaves a strip of the darker box
        // visible below; for a flat one the lip is 0 and the face fills everything.
        p.RoundedRectangle({0, 0, float(width), height - lip}, radius, color);
        p.VerticalGradient(Color(1, 1, 1, 0.16f), Color(1, 1, 1, 0), true);
    });
    cache[key] = sprite;
    return sprite;
}

void GameArt::PaintFirstScreens() {
    // Asking for the pixels makes a lazy sprite paint now rather than when it is first drawn. The
    // work is not lost, because these methods return the same cached sprite later.
    for (const auto& s : {MenuBackdrop(), Pinata(), CandyPattern(), Coin(), Gear(), Speaker()})
        (void)s->pixels();
}

Template GameArt::CollectionBurst() {
    return Template("VFX_ItemCollection", [](GameObject& root) {
        Scene& s = root.scene();
        // The sparks are children, so the root's growth from 0.35 to 1.4 carries them outward:
        // their distance goes from 0.55 x 0.35 = 0.19 to 0.55 x 1.4 = 0.77 while their local
        // positions stay put.
        root.transform().localScale = {0.35f, 0.35f, 1};
        auto& ring = root.AddComponent<SpriteRenderer>(BurstRing());
        ring.color = Rgb(255, 235, 140, 0.85f);
        ring.sortingLayer = 8;
        const Color colours[4] = {Rgb(255, 230, 90), Rgb(255, 110, 190), Rgb(120, 220, 255),
                                  Rgb(140, 240, 140)};
        for (int i = 0; i < 8; ++i) {
            GameObject& spark = s.CreateObject("Spark", &root);
            spark.transform().localPosition = Polar({0, 0}, 0.55f, i * 45.0f + 22.5f);
            auto& sr = spark.AddComponent<SpriteRenderer>(Sparkle());
            sr.color = colours[i % 4];
            sr.sortingLayer = 8;
            // Lasts as long as the root's growth, so the sparks have shrunk to nothing when the
            // effect ends.
            Tween::Scale(spark, {0, 0, 1}, kBurstSeconds).SetEase(Ease::InQuad);
        }
        GameObject* self = &root;
        // The effect cleans up after itself: the end of this tween destroys the root. Without the
        // callback a finished burst would stay in the scene.
        Tween::Scale(root, {1.4f, 1.4f, 1}, kBurstSeconds).SetEase(Ease::OutCubic).OnComplete([self] {
            self->scene().Destroy(*self);
        });
    });
}

Template GameArt::HitBurst() {
    return Template("VFX_Hit", [](GameObject& root) {
        Scene& s = root.scene();
        root.transform().localScale = {0.5f, 0.5f, 1};
        auto& flash = root.AddComponent<SpriteRenderer>(BurstRing());
        flash.color = Rgb(255, 70, 90, 0.95f);
        flash.sortingLayer = 8;
        GameObject& core = s.CreateObject("HitFlash", &root);
        core.transform().localScale = {0.8f, 0.8f, 1};
        auto& glow = core.AddComponent<SpriteRenderer>(Sparkle());
        glow.color = Rgb(255, 240, 200, 0.9f);
        glow.sortingLayer = 8;
        // The bright core is gone after 60 percent of the time, while the ring and the sparks go
        // on.
        Tween::Scale(core, {0, 0, 1}, kHitBurstSeconds * 0.6f).SetEase(Ease::InQuad);
        for (int i = 0; i < 10; ++i) {
            GameObject& spike = s.CreateObject("HitSpark", &root);
            // Moved by the root's scale as in CollectionBurst, but further: from 0.7 x 0.5 = 0.35
            // to 0.7 x 2.2 = 1.54. Ten sparks, an even number, let the two colours alternate all
            // the way round.
            spike.transform().localPosition = Polar({0, 0}, 0.7f, i * 36.0f);
            auto& sr = spike.AddComponent<SpriteRenderer>(Sparkle());
            sr.color = i % 2 ? Rgb(255, 90, 60) : Rgb(255, 210, 80);
            sr.sortingLayer = 8;
            Tween::Scale(spike, {0, 0, 1}, kHitBurstSeconds).SetEase(Ease::InQuad);
        }
        GameObject* self = &root;
        Tween::Scale(root, {2.2f, 2.2f, 1}, kHitBurstSeconds).SetEase(Ease::OutCubic).OnComplete([self] {
            self->scene().Destroy(*self);
        });
    });
}

std::shared_ptr<Sprite> GameArt::DustLayer() {
    static const std::shared_ptr<Sprite> sprite = [] {
        constexpr int kW = 256, kH = 456;
        return Lazy(
            kW, kH,
            [=](Painter& p) {
                // A fixed scatter (no random draws: the game's own sequence stays untouched).
                uint32_t h = 2166136261u;
                for (int i = 0; i < 60; ++i) {
                    // Unsigned arithmetic wraps by definition, so the sequence, and with it the
                    // picture, is the same on every platform.
                    h = (h ^ static_cast<uint32_t>(i)) * 16777619u;
                    const float x = static_cast<float>(h % kW);
                    h = h * 1103515245u + 12345u;
                    // Takes higher bits than x does, after a further mixing step, so that the two
                    // coordinates do not follow each other.
                    const float y = static_cast<float>((h >> 8) % kH);
                    // The remainder is 0 to 3, so the radius runs from 1.5 to 4.5 pixels.
                    const float r = 1.5f + static_cast<float>((h >> 20) % 4);
                    p.Circle({x, y}, r, Color(1, 0.9f, 1, 0.35f + 0.1f * static_cast<float>(i % 4)));
                }
            },
            100);
    }();
    return sprite;
}

std::shared_ptr<Sprite> GameArt::CandyPattern() {
    return Cached([] {
        constexpr int kSize = 256;
        return Lazy(
            kSize, kSize,
            [=](Painter& p) {
                const Color soft = Color(1, 0.92f, 0.98f, 0.16f);
                const Color pink = Rgb(255, 120, 190, 0.2f);
                // Each motif is drawn again one tile over wherever it crosses an edge, so the tile has no
                // seam.
                auto wrapped = [&](Vector2 at, float reach, auto draw) {
                    // Tries the motif in its own place and in the eight tiles around it. The sweet
                    // at (224, 168) with reach 40 crosses the right edge at 264, so it is drawn
                    // again at (-32, 168) and its rest appears on the left.
                    for (int dx = -1; dx <= 1; ++dx)
                        for (int dy = -1; dy <= 1; ++dy) {
                            const Vector2 c{at.x + dx * kSize, at.y + dy * kSize};
                            // Skips copies that cannot touch the tile. reach must be no smaller
                            // than the motif, or a visible piece would be dropped: the sweets
                            // extend 36 and pass 40, the sparkles extend 11 and pass 12.
                            if (c.x + reach < 0 || c.x - reach > kSize || c.y + reach < 0 ||
                                c.y - reach > kSize)
                                continue;
                            draw(c);
                        }
                };
                // Two rows of wrapped sweets, the second offset by half a tile.
                const Vector2 sweets[4] = {{32, 40}, {160, 40}, {96, 168}, {224, 168}};
                for (int i = 0; i < 4; ++i)
                    wrapped(sweets[i], 40, [&](Vector2 c) {
                        p.Polygon({{c.x - 36, c.y - 14}, {c.x - 18, c.y}, {c.x - 36, c.y + 14}}, soft);
                        p.Polygon({{c.x + 36, c.y - 14}, {c.x + 18, c.y}, {c.x + 36, c.y + 14}}, soft);
                        p.Circle(c, 17, i % 2 ? pink : soft);
                    });
                // Each lies midway between two sweets of its row, counting across the tile's edge,
                // as x = 96 does between 32 and 160.
                const Vector2 sparkles[4] = {{96, 40}, {224, 40}, {32, 168}, {160, 168}};
                for (const Vector2 s : sparkles)
                    wrapped(s, 12, [&](Vector2 c) { p.Polygon(Star(c, 4, 11, 3.5f), soft); });
            },
            100);
    });
}

namespace {
// Premultiplied, so sampling and averaging do not darken the edges.
struct Premul {
    // The defaults are fully clear, which Get relies on for points outside the sprite and AppIcon
    // for its sums.
    float r = 0, g = 0, b = 0, a = 0;
};
Premul ToPremul(Color c) {
    return {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
}
// Lays src over dst; dst keeps the share that src leaves uncovered. An alpha of 0.25 keeps three
// quarters of it, 0 changes nothing and 1 replaces it. Both must be premultiplied.
void Over(Premul& dst, const Premul& src) {
    const float k = 1 - src.a;
    dst = {src.r + dst.r * k, src.g + dst.g * k, src.b + dst.b * k, src.a + dst.a * k};
}

// Bilinear, transparent outside the sprite.
class Sampler {
public:
    // Copies all the pixels, so the sprite need not outlive the constructor. px_ is sized from w_
    // and h_, which works because they are declared before it; keep that order.
    explicit Sampler(const Sprite& s) : w_(s.width()), h_(s.height()), px_(size_t(w_) * h_) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                px_[size_t(y) * w_ + x] = ToPremul(s.PixelAt(x, y));
        // Which blocks hold any paint at all, so a caller can skip the clear parts wholesale.
        bw_ = (w_ + kBlock - 1) / kBlock, bh_ = (h_ + kBlock - 1) / kBlock;
        // The block counts are rounded up so that a partial block at the edge is included: a width
        // of 250 needs 32 blocks of 8.
        painted_.assign(size_t(bw_) * bh_, 0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (px_[size_t(y) * w_ + x].a > 0) painted_[size_t(y / kBlock) * bw_ + x / kBlock] = 1;
    }
    int width() const { return w_; }
    // True when every sample At() can take within `reach` of (u, v) is fully clear.
    bool ClearAround(float u, float v, float reach) const {
        // The answer leans to the careful side: one painted pixel makes its whole block count as
        // painted. The upper bounds add 1 because At also reads the next pixel across and down.
        // Beyond the right or lower edge the first block exceeds the last, so the loops do not run
        // and the result is true.
        const int x0 = std::max(0, int(std::floor(u - reach)) / kBlock);
        const int y0 = std::max(0, int(std::floor(v - reach)) / kBlock);
        const int x1 = std::min(bw_ - 1, (int(std::floor(u + reach)) + 1) / kBlock);
        const int y1 = std::min(bh_ - 1, (int(std::floor(v + reach)) + 1) / kBlock);
        // Integer division rounds toward zero, so a point slightly left of or above the sprite
        // would fall into block 0; this test answers for it first.
        if (u + reach + 1 < 0 || v + reach + 1 < 0) return true;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (painted_[size_t(y) * bw_ + x]) return false;
        return true;
    }
    // u, v: pixel coordinates, pixel centres at whole numbers.
    Premul At(float u, float v) const {
        // floor, not a cast, so that -0.25 belongs to pixel -1 with a weight of 0.75 for pixel 0.
        // At u = 2.25, pixel 2 counts for 75 percent and pixel 3 for 25.
        const float fx = std::floor(u), fy = std::floor(v);
        const float tx = u - fx, ty = v - fy;
        const int x = int(fx), y = int(fy);
        const Premul a = Get(x, y), b = Get(x + 1, y), c = Get(x, y + 1), d = Get(x + 1, y + 1);
        auto mix = [&](float p, float q, float r, float s) {
            return (p * (1 - tx) + q * tx) * (1 - ty) + (r * (1 - tx) + s * tx) * ty;
        };
        return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
                mix(a.a, b.a, c.a, d.a)};
    }

private:
    Premul Get(int x, int y) const {
        // Clear outside the sprite, so samples at its border fade out instead of repeating the
        // edge pixels.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return {};
        return px_[size_t(y) * w_ + x];
    }
    static constexpr int kBlock = 8;
    int w_, h_, bw_ = 0, bh_ = 0;
    std::vector<Premul> px_;
    std::vector<uint8_t> painted_;
};
} // namespace

std::shared_ptr<Sprite> GameArt::AppIcon(int pixels) {
    if (pixels < kAppIconMin || pixels > kAppIconMax)
        throw std::invalid_argument("icon size " + std::to_string(pixels) + " is not between " +
                                    std::to_string(kAppIconMin) + " and " + std::to_string(kAppIconMax));
    // Painted at 512 px or more, then averaged down by a whole factor.
    const int k = std::max(1, (512 + pixels - 1) / pixels);
    // For 16 pixels k is 32 and n is 512; for 48, k is 11 and n is 528. From 512 upward k is 1 and
    // nothing is averaged.
    const int n = pixels * k;
    const float s = n / 256.0f; // laid out on a 256-unit square
    const Vector2 c{n / 2.0f, n / 2.0f};

    Painter badge(n, n);
    badge.Circle(c, 122 * s, Rgb(255, 140, 120));
    // Painted right after the disc and kept to what is already there, so it colours the badge and
    // leaves the corners clear.
    badge.VerticalGradient(Rgb(255, 150, 120), Rgb(96, 34, 140), true); // the menu's sky
    badge.Circle({c.x, c.y - 6 * s}, 92 * s, Rgb(255, 230, 150, 0.2f));
    badge.Ellipse({c.x, c.y - 70 * s}, {86 * s, 40 * s}, Color(1, 1, 1, 0.12f));
    // A dark rim keeps the badge's edge on light panels too.
    badge.Ring(c, 120 * s, std::max(5 * s, 1.0f * k), Rgb(60, 24, 100));

    const Sampler pinata(*Pinata());
    const float box = 200 * s; // the pinata's square on the badge
    // Centred on the badge, then moved 2 layout units right and down.
    const Vector2 origin{c.x - box / 2 + 2 * s, c.y - box / 2 + 2 * s};
    // Sprite pixels for each pixel of the big picture: at n = 512 the box is 400 wide, so this is
    // 256 / 400 = 0.64. The outline is multiplied by it because the search offsets are in sprite
    // pixels.
    const float toSprite = pinata.width() / box;
    // A sticker's outline around the silhouette: at least about a pixel of the final size.
    const float outline = std::max(6 * s, 1.2f * k) * toSprite;
    const Premul outlineColour = ToPremul(Rgb(255, 248, 235));

    // Where the outline looks for the silhouette: two rings of 16, the same for every pixel.
    Vector2 around[32];
    // The ring at half the distance finds thin parts, such as the tail's streamers, that could
    // slip between the centre and the outer ring.
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 16; ++i)
            around[ring * 16 + i] = Polar({0, 0}, outline * (ring ? 1.0f : 0.5f), i * 22.5f);

    std::vector<Premul> big(size_t(n) * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            Premul d = ToPremul(badge.PixelAt(x, y));
            // The first 0.5 takes the middle of the big pixel; the last one is subtracted because
            // the sampler has its pixel centres at whole numbers. At n = 512 the origin is 60, so
            // x = 60 gives 0.5 x 0.64 - 0.5 = -0.18.
            const Vector2 uv{(x + 0.5f - origin.x) * toSprite - 0.5f,
                             (y + 0.5f - origin.y) * toSprite - 0.5f};
            // Far from the pinata neither it nor its outline covers the badge.
            if (pinata.ClearAround(uv.x, uv.y, outline)) {
                // The test used the outline's full width, the longest offset in around, so the
                // skipped work would have left the badge's colour as it is.
                big[size_t(y) * n + x] = d;
                continue;
            }
            const Premul here = pinata.At(uv.x, uv.y);
            // The strongest alpha found here or at one of the 32 offsets, which swells the
            // silhouette by the outline's width. The search stops as soon as it is fully opaque,
            // since it cannot grow further.
            float grown = here.a;
            for (int i = 0; i < 32 && grown < 1; ++i)
                grown = std::max(grown, pinata.At(uv.x + around[i].x, uv.y + around[i].y).a);
            const float a = std::min(grown, 1.0f);
            // The outline goes down first and the pinata over it, so it shows only where the
            // pinata is clear or partly so. The colour is opaque, so multiplying its channels by a
            // keeps it premultiplied.
            Over(d, {outlineColour.r * a, outlineColour.g * a, outlineColour.b * a, a});
            Over(d, here);
            big[size_t(y) * n + x] = d;
        }
    }

    std::vector<uint8_t> rgba(size_t(pixels) * pixels * 4);
    auto byte = [](float v) { return uint8_t(std::lround(Clamp01(v) * 255)); };
    const float area = float(k * k);
    for (int y = 0; y < pixels; ++y) {
        for (int x = 0; x < pixels; ++x) {
            // Adds up the k x k block of big pixels that makes one pixel of the icon.
            Premul sum;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    const Premul& p = big[size_t(y * k + j) * n + (x * k + i)];
                    sum.r += p.r, sum.g += p.g, sum.b += p.b, sum.a += p.a;
                }
            uint8_t* out = &rgba[(size_t(y) * pixels + x) * 4];
            const float a = sum.a / area;
            // Clear pixels keep the zeros the vector was filled with, which also avoids a division
            // by zero.
            if (a > 0) {
                // Dividing by the summed alpha undoes the premultiplying, and the block's area
                // cancels out. With two of four samples opaque red and two clear, alpha is 0.5 but
                // red is still 1, so the edge does not darken.
                out[0] = byte(sum.r / sum.a);
                out[1] = byte(sum.g / sum.a);
                out[2] = byte(sum.b / sum.a);
            }
            out[3] = byte(a);
        }
    }
    // As many pixels per unit as the icon is wide, so it measures one unit at any size.
    return Sprite::Create(pixels, pixels, std::move(rgba), float(pixels));
}

} // namespace app
