// What the renderer puts into the game view, and the PNG captures of it.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/engine/Engine.h"
#include "platform/frontend/HeadlessFrontEnd.h"
#include "platform/frontend/ScreenCapture.h"
#include "platform/frontend/WindowFrontEnd.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/sprite/Painter.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "tests/support/TestWindow.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("pinata_render_" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A decoded PNG, read back as RGBA.
struct Png {
    SDL_Surface* s = nullptr;
    explicit Png(const fs::path& p) {
        if (SDL_Surface* raw = IMG_Load(p.c_str())) {
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~Png() { SDL_FreeSurface(s); }
    SDL_Color At(int x, int y) const {
        const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

SDL_Color At(SDL_Surface* s, int x, int y) {
    Uint8 r, g, b, a;
    const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    SDL_GetRGBA(*reinterpret_cast<const Uint32*>(p), s->format, &r, &g, &b, &a);
    return {r, g, b, a};
}

::testing::AssertionResult Near(SDL_Color got, Color want) {
    auto close = [](Uint8 v, float w) { return std::abs(int(v) - int(std::lround(w * 255))) <= 8; };
    if (close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel is (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b) << "), wanted ("
           << want.r * 255 << ", " << want.g * 255 << ", " << want.b * 255 << ")";
}

const Color kSky = Color::Rgb(20, 40, 90);
const Color kRed = Color::Rgb(230, 30, 30);
const Color kGreen = Color::Rgb(30, 200, 60);
const Color kBlue = Color::Rgb(30, 60, 230);

GameObject& AddCamera(Engine& e) {
    GameObject& cam = e.scene().CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().localPosition = {0, 0, -10};
    auto& c = cam.AddComponent<Camera>();
    c.orthographicSize = 5;
    c.backgroundColor = kSky;
    return cam;
}

std::vector<std::string> ErrorLogs(const std::vector<nlohmann::json>& trace) {
    std::vector<std::string> out;
    for (auto& j : trace)
        if (j["k"] == "log" && j["level"] == "error") out.push_back(j["text"]);
    return out;
}

} // namespace

TEST(Painter, ShapesHaveSoftEdgesAndAtopPaintsOnlyWhatIsThere) {
    Painter p(40, 40);
    p.Circle({20, 20}, 10, kRed).Stripes(kBlue, 8, 4, 0, /*atop=*/true);
    EXPECT_FLOAT_EQ(p.PixelAt(0, 0).a, 0); // the stripes left the clear corner clear
    EXPECT_FLOAT_EQ(p.PixelAt(20, 20).a, 1);
    const float edge = p.PixelAt(29, 20).a; // the pixel centre 9.5 px out of a 10 px radius
    EXPECT_GT(edge, 0.5f);
    EXPECT_LT(edge, 1.0f);
    // Bands 4 px wide every 8: x 0..4 is blue, x 4..8 keeps the disc's red.
    EXPECT_EQ(p.PixelAt(17, 20), kBlue);
    EXPECT_EQ(p.PixelAt(21, 20), kRed);

    auto sprite = p.ToSprite(40);
    EXPECT_EQ(sprite->worldSize(), (Vector2{1, 1}));
    EXPECT_NE(sprite->id(), p.ToSprite(40)->id());
    EXPECT_THROW(Sprite::Create(2, 2, std::vector<uint8_t>(15)), std::invalid_argument);
}

TEST(HeadlessFrontEnd, CaptureIsAPngOfTheEngineScreenSize) {
    TempDir dir;
    Engine e;
    std::vector<nlohmann::json> trace;
    e.trace().SetListener([&](const nlohmann::json& j) { trace.push_back(j); });
    e.SetScreenSize(360, 640);
    AddCamera(e);
    auto fe = MakeHeadlessFrontEnd(e);

    const fs::path shot = dir.path / "shot.png";
    ScreenCapture::CaptureScreenshot(shot.string());
    e.Frame(1.0 / 60);
    fe->Present(e);

    Png png(shot);
    ASSERT_NE(png.s, nullptr) << IMG_GetError();
    EXPECT_EQ(png.s->w, 360);
    EXPECT_EQ(png.s->h, 640);
    EXPECT_TRUE(Near(png.At(180, 320), kSky));
    EXPECT_FALSE(fs::exists(shot.string() + ".tmp"));
    EXPECT_FALSE(e.capturePending());
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[0]["k"], "capture");
    EXPECT_EQ(trace[0]["path"], shot.string());
    EXPECT_TRUE(ErrorLogs(trace).empty());

    // A folder that is not there: an error naming the path, no file, and the next capture works.
    const fs::path lost = dir.path / "missing" / "shot.png";
    ScreenCapture::CaptureScreenshot(lost.string());
    fe->Present(e);
    auto errors = ErrorLogs(trace);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(lost.string()), std::string::npos) << errors[0];
    EXPECT_FALSE(fs::exists(lost));
    EXPECT_FALSE(e.capturePending());
}

TEST(Renderer, PainterSpritesShowTheirColourWhereTheCameraSeesThemInSortingOrder) {
    TempDir dir;
    Engine e; // 540 × 960: the camera's 10 units of height are 96 px each
    AddCamera(e);
    auto disc = Painter(20, 20).Circle({10, 10}, 10, kRed).ToSprite(20); // 1 unit across
    auto square = Painter(20, 20).Fill(kGreen).ToSprite(20);
    auto white = Painter(20, 20).Fill(Color::White()).ToSprite(20);

    GameObject& a = e.scene().CreateObject("Disc");
    a.transform().localPosition = {1, 2, 0};
    a.AddComponent<SpriteRenderer>(disc).sortingOrder = 1;
    GameObject& b = e.scene().CreateObject("Square"); // created later but sorted under the disc
    b.transform().localPosition = {1, 2, 0};
    b.transform().localScale = {2, 2, 1};
    b.AddComponent<SpriteRenderer>(square).sortingOrder = 0;
    GameObject& c = e.scene().CreateObject("Child", &a); // follows its parent, 1 unit below
    c.transform().localPosition = {0, -1, 0};
    c.AddComponent<SpriteRenderer>(white).color = kBlue; // same order as the square, created later: on top

    auto fe = MakeHeadlessFrontEnd(e);
    const fs::path shot = dir.path / "world.png";
    ScreenCapture::CaptureScreenshot(shot.string());
    fe->Present(e);
    Png png(shot);
    ASSERT_NE(png.s, nullptr) << IMG_GetError();
    // World (1, 2) is pixel (270 + 96, 480 - 192).
    EXPECT_TRUE(Near(png.At(366, 288), kRed));
    EXPECT_TRUE(Near(png.At(366 + 70, 288), kGreen)); // outside the disc, inside the 2-unit square
    EXPECT_TRUE(Near(png.At(366, 288 + 96), kBlue));  // the child, tinted, over the square's edge
    EXPECT_TRUE(Near(png.At(20, 20), kSky));
}

TEST(Renderer, LabelTextureRendersAgainOnlyWhenItsTextChanges) {
    Engine e;
    std::vector<nlohmann::json> trace;
    e.trace().SetListener([&](const nlohmann::json& j) { trace.push_back(j); });
    GameObject& hud = e.scene().CreateObject("Hud");
    hud.AddComponent<Canvas>();
    GameObject& label = e.scene().CreateObject("Score", &hud);
    Text& text = label.AddComponent<Text>();
    text.SetText("1,250");

    HeadlessFrontEnd fe;
    ASSERT_NE(fe.RenderFrame(e), nullptr);
    ASSERT_EQ(fe.renderer()->labelRenders(), 1);
    text.color = kRed; // a tint, not a new texture
    text.SetText("1,250");
    fe.RenderFrame(e);
    fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->labelRenders(), 1);

    text.SetText("1,300");
    fe.RenderFrame(e);
    fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->labelRenders(), 2);
    text.bold = true; // a style change renders again too
    fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->labelRenders(), 3);

    std::vector<std::string> labels;
    for (auto& j : trace)
        if (j["k"] == "label") labels.push_back(std::string(j["object"]) + "=" + std::string(j["text"]));
    EXPECT_EQ(labels, (std::vector<std::string>{"Score=1,250", "Score=1,300"}));

    // The texture goes with its label.
    EXPECT_EQ(fe.renderer()->cachedTextures(), 1u);
    e.scene().Destroy(label);
    e.Frame(1.0 / 60);
    fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->cachedTextures(), 0u);
}

// A label and its shadow (the same text in the same box, tinted apart) cost one render; a label
// in a box of another size is rendered for it.
TEST(Renderer, LabelsAskingForTheSamePixelsInAFrameShareOneRender) {
    Engine e;
    GameObject& hud = e.scene().CreateObject("Hud");
    hud.AddComponent<Canvas>();
    auto label = [&](const char* name, Vector2 size, Color c) -> Text& {
        GameObject& obj = e.scene().CreateObject(name, &hud);
        obj.AddComponent<RectTransform>(Vector2{0, 0}, size);
        Text& t = obj.AddComponent<Text>();
        t.fontSize = 150;
        t.fitToBox = true;
        t.color = c;
        t.SetText("PINATA\nPLUNGE");
        return t;
    };
    label("Shadow", {600, 200}, Color(0, 0, 0, 0.5f));
    label("Title", {600, 200}, kRed);
    HeadlessFrontEnd fe;
    SDL_Surface* frame = fe.RenderFrame(e);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(fe.renderer()->labelRenders(), 1);
    EXPECT_EQ(fe.renderer()->cachedTextures(), 2u); // each label keeps a texture of its own
    label("Wider", {900, 200}, kGreen);
    fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->labelRenders(), 2);
}

// A screen's first frame renders its new texts side by side: the pixels are those of the same
// labels rendered one a frame, and a text and its shadow still cost one render.
TEST(Renderer, LabelsNewInOneFrameDrawWhatTheyDrawAddedOneAFrame) {
    struct LabelCase {
        const char* text;
        Vector2 at, size;
        float fontSize;
        bool bold, fit, wrap;
        TextAnchor align;
        Color color;
    };
    const LabelCase labels[] = {
        {"PINATA\nPLUNGE",
         {0, 300},
         {600, 200},
         150,
         true,
         true,
         false,
         TextAnchor::MiddleCenter,
         Color(0, 0, 0, 0.5f)},
        {"PINATA\nPLUNGE", {0, 300}, {600, 200}, 150, true, true, false, TextAnchor::MiddleCenter, kRed},
        {"Connecting to the server",
         {0, 100},
         {500, 80},
         48,
         false,
         true,
         true,
         TextAnchor::MiddleLeft,
         kGreen},
        {"1,250", {-150, -50}, {200, 60}, 40, true, false, false, TextAnchor::MiddleRight, kBlue},
        {"Tap to start the plunge and collect every coin on the way down",
         {0, -250},
         {400, 200},
         36,
         false,
         false,
         true,
         TextAnchor::UpperCenter,
         Color::White()},
        {"Settings", {150, -50}, {160, 40}, 60, false, true, false, TextAnchor::MiddleCenter, kSky},
    };
    auto build = [&](Engine& e) {
        std::vector<GameObject*> objs;
        GameObject& hud = e.scene().CreateObject("Hud");
        hud.AddComponent<Canvas>();
        for (const LabelCase& sp : labels) {
            GameObject& obj = e.scene().CreateObject(sp.text, &hud);
            obj.AddComponent<RectTransform>(sp.at, sp.size);
            Text& t = obj.AddComponent<Text>();
            t.fontSize = sp.fontSize;
            t.bold = sp.bold;
            t.fitToBox = sp.fit;
            t.wrap = sp.wrap;
            t.alignment = sp.align;
            t.color = sp.color;
            t.SetText(sp.text);
            objs.push_back(&obj);
        }
        return objs;
    };
    auto pixels = [](SDL_Surface* s) {
        std::vector<Uint8> out;
        for (int y = 0; y < s->h; ++y) {
            const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
            out.insert(out.end(), row, row + s->w * s->format->BytesPerPixel);
        }
        return out;
    };

    std::vector<Uint8> allAtOnce;
    { // one engine at a time
        Engine together;
        build(together);
        HeadlessFrontEnd fe;
        SDL_Surface* all = fe.RenderFrame(together);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(fe.renderer()->labelRenders(), 5); // the shadow shares the title's render
        // A copy drawn the same size again is scaled once and kept: both sides are compared in
        // that state.
        fe.RenderFrame(together);
        allAtOnce = pixels(fe.RenderFrame(together));
    }

    Engine oneByOne;
    const auto objs = build(oneByOne);
    for (GameObject* o : objs)
        o->SetActive(false);
    HeadlessFrontEnd fe;
    SDL_Surface* last = nullptr;
    for (GameObject* o : objs) {
        o->SetActive(true);
        last = fe.RenderFrame(oneByOne);
        ASSERT_NE(last, nullptr);
    }
    EXPECT_EQ(fe.renderer()->labelRenders(), 6); // the shadow came a frame before its title
    fe.RenderFrame(oneByOne);
    last = fe.RenderFrame(oneByOne);
    EXPECT_TRUE(pixels(last) == allAtOnce);
}

TEST(Renderer, ImageFillsFromTheLeftAndRawImageRepeatsBeyondOne) {
    Engine e;
    GameObject& screen = e.scene().CreateObject("Screen");
    screen.AddComponent<Canvas>();
    GameObject& bar = e.scene().CreateObject("Bar", &screen);
    bar.AddComponent<RectTransform>(Vector2{0, 480}, Vector2{1080, 960}); // the upper half
    auto& fill = bar.AddComponent<Image>(kGreen);
    fill.fillAmount = 0.25f;

    // Top half red, bottom half blue; shown from v 0.5 to 1.5 the halves swap places.
    auto stripes = Painter(8, 8).Rectangle({0, 0, 8, 4}, kRed).Rectangle({0, 4, 8, 4}, kBlue).ToSprite();
    GameObject& back = e.scene().CreateObject("Back", &screen);
    back.AddComponent<RectTransform>(Vector2{0, -480}, Vector2{1080, 960}); // the lower half
    auto& raw = back.AddComponent<RawImage>();
    raw.texture = stripes;
    raw.uvRect = {0, 0.5f, 1, 1};

    HeadlessFrontEnd fe;
    SDL_Surface* s = fe.RenderFrame(e);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Near(At(s, 60, 240), kGreen));
    EXPECT_TRUE(Near(At(s, 200, 240), Color::Black())); // past the fill: no camera, black
    EXPECT_TRUE(Near(At(s, 270, 480 + 120), kBlue));
    EXPECT_TRUE(Near(At(s, 270, 480 + 360), kRed));

    raw.uvRect = {0, 0, 1, 1};
    s = fe.RenderFrame(e);
    EXPECT_TRUE(Near(At(s, 270, 480 + 120), kRed));
    EXPECT_TRUE(Near(At(s, 270, 480 + 360), kBlue));
}

// A full-screen ad or panel over the game: what it hides is not drawn, and the picture is the same.
TEST(Renderer, NothingUnderAnOpaqueFullViewQuadIsDrawn) {
    Engine e;
    AddCamera(e);
    GameObject& disc = e.scene().CreateObject("Disc");
    disc.AddComponent<SpriteRenderer>(Painter(20, 20).Circle({10, 10}, 10, kRed).ToSprite(20));
    GameObject& screen = e.scene().CreateObject("Screen");
    screen.AddComponent<Canvas>();
    GameObject& cover = e.scene().CreateObject("Cover", &screen); // no RectTransform: fills the view
    auto& panel = cover.AddComponent<Image>(kGreen);
    GameObject& badge = e.scene().CreateObject("Badge", &screen);
    badge.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{100, 100});
    badge.AddComponent<Image>(kBlue);

    HeadlessFrontEnd fe;
    SDL_Surface* s = fe.RenderFrame(e);
    ASSERT_NE(s, nullptr);
    // The camera's background, the disc, the cover and the badge.
    EXPECT_EQ(fe.renderer()->queuedLastFrame(), 4u);
    EXPECT_EQ(fe.renderer()->drawnLastFrame(), 2u);
    EXPECT_TRUE(Near(At(s, 270, 480), kBlue));
    EXPECT_TRUE(Near(At(s, 200, 480), kGreen));

    panel.color.a = 0.5f; // see-through: everything is drawn
    s = fe.RenderFrame(e);
    EXPECT_EQ(fe.renderer()->drawnLastFrame(), 4u);
    EXPECT_TRUE(Near(At(s, 305, 480), Color::Rgb(130, 115, 45))) << "the disc shows through";
}

TEST(WindowFrontEnd, OpensLetterBoxedAndFeedsTheMouseInViewPixels) {
    Engine e;
    std::string error;
    auto fe = testwindow::OpenWindow(e, "render test", &error);
    if (!fe) PINATA_NO_WINDOW(error);
    auto& win = *fe;
    const SDL_Rect vp = win.viewport();
    EXPECT_EQ(e.screenWidth(), vp.w);
    EXPECT_EQ(e.screenHeight(), vp.h);
    EXPECT_NEAR(float(vp.w) / float(vp.h), 9.0f / 16.0f, 0.01f);

    // Let the window settle (the desktop's pointer may be over it), then press in the view.
    auto poll = [&](std::vector<SDL_Event> events) {
        for (int i = 0; i < 3; ++i)
            fe->PollEvents(e);
        e.input().BeginFrame();
        for (SDL_Event& ev : events)
            SDL_PushEvent(&ev);
        fe->PollEvents(e);
    };
    auto mouse = [](Uint32 type, int x, int y, Uint32 which = 0) {
        SDL_Event ev{};
        ev.type = type;
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.which = which;
        ev.button.x = x;
        ev.button.y = y;
        return ev;
    };
    auto finger = [](Uint32 type, float x, float y) {
        SDL_Event ev{};
        ev.type = type;
        ev.tfinger.fingerId = 7;
        ev.tfinger.x = x;
        ev.tfinger.y = y;
        return ev;
    };

    poll({mouse(SDL_MOUSEBUTTONDOWN, vp.x + vp.w / 2, vp.y + vp.h / 4)});
    EXPECT_TRUE(e.input().pointerDown());
    EXPECT_NEAR(e.input().pointerPosition().x, vp.w / 2, 1.0f);
    EXPECT_NEAR(e.input().pointerPosition().y, vp.h / 4, 1.0f);
    poll({mouse(SDL_MOUSEBUTTONUP, vp.x + vp.w / 2, vp.y + vp.h / 4)});
    EXPECT_TRUE(e.input().pointerUp());

    // A wider window: the view keeps 9:16 in the middle, and the pointer is measured from its corner.
    SDL_SetWindowSize(win.window(), 2 * vp.w, vp.h);
    poll({});
    const SDL_Rect wide = win.viewport();
    EXPECT_EQ(wide.x, vp.w / 2);
    EXPECT_EQ(e.screenWidth(), vp.w);
    poll({mouse(SDL_MOUSEBUTTONDOWN, wide.x + 10, 20, SDL_TOUCH_MOUSEID)}); // a touch's echo: ignored
    EXPECT_FALSE(e.input().pointerDown());
    poll({finger(SDL_FINGERDOWN, 0.75f, 0.5f)}); // normalised over the window
    EXPECT_TRUE(e.input().pointerDown());
    EXPECT_NEAR(e.input().pointerPosition().x, 1.5f * vp.w - wide.x, 1.0f);
    EXPECT_NEAR(e.input().pointerPosition().y, 0.5f * vp.h, 1.0f);
    poll({finger(SDL_FINGERUP, 0.75f, 0.5f)});
    EXPECT_TRUE(e.input().pointerUp());

    TempDir dir;
    AddCamera(e);
    const fs::path shot = dir.path / "window.png";
    fe->Present(e); // some GL drivers resize their buffers only at the first present after a resize
    ScreenCapture::CaptureScreenshot(shot.string());
    fe->Present(e);
    Png png(shot);
    ASSERT_NE(png.s, nullptr) << IMG_GetError();
    EXPECT_EQ(png.s->w, e.screenWidth());
    EXPECT_EQ(png.s->h, e.screenHeight());
    EXPECT_TRUE(Near(png.At(png.s->w / 2, png.s->h / 2), kSky));
}
