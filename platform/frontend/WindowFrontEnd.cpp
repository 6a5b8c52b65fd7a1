#include "platform/frontend/WindowFrontEnd.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/ScreenCapture.h"
#include "platform/io/Application.h"
#include "platform/render/RenderDriver.h"
#include "platform/render/TtfLibrary.h"

namespace engine {

namespace {
constexpr int kInitialWidth = 450, kInitialHeight = 800;
// Set by PrepareWindowEnvironment, which the launcher calls before any other thread starts.
std::atomic<bool> g_environmentPrepared{false};
// A minimised window holds the app paused under this name until it is restored.
constexpr const char* kMinimisedPause = "window";

std::optional<Key> KeyOf(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
    switch (k) {
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Key::Enter;
    case SDLK_SPACE:
        return Key::Space;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    default:
        return std::nullopt;
    }
}
} // namespace

void PrepareWindowEnvironment() {
    g_environmentPrepared = true;
    // The desktop finds the window's menu entry, and so its icon, by this class (X11) or app id
    // (Wayland): the app's identifier, the entry's name. SDL reads them as video starts; a value
    // the user set stays.
    const std::string wmClass = Application::identifier();
    ::setenv("SDL_VIDEO_X11_WMCLASS", wmClass.c_str(), 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", wmClass.c_str(), 0);
    // The game reads keys, never composed text, and reading the locale's compose table is most of
    // what bringing X11 video up costs. A table the user chose stays; the browser the game starts
    // still gets the user's own.
    Application::SetEnvForThisProcess("XCOMPOSEFILE", "/dev/null");
}

std::unique_ptr<FrontEnd> MakeWindowFrontEnd(Engine& e, const std::string& title, std::string* error) {
    return WindowFrontEnd::Open(e, title, error);
}

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Open(Engine& e, const std::string& title,
                                                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why + ": " + SDL_GetError();
        return std::unique_ptr<WindowFrontEnd>();
    };
    // Touches are handled as touches; without these they would arrive a second time as mouse events.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool named = asked && *asked;
    if (!named && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) {
        if (error) *error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    if (!g_environmentPrepared) {
        // Nothing may read the environment while it changes: the sound device's opening does.
        (void)e.audio().hasDevice();
        PrepareWindowEnvironment();
    }
    // The first frame paints text: its library loads meanwhile.
    std::jthread fonts([] { TtfLibrary::Load(); });
    std::unique_ptr<WindowFrontEnd> f(new WindowFrontEnd());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("cannot start video");
    f->videoStarted_ = true;
    // Without a display SDL falls back to drivers that show nothing; a window nobody sees is
    // no window, unless one was asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!named && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        if (error) *error = std::string("no display (only the ") + driver + " video driver is available)";
        return nullptr;
    }
    f->window_ =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kInitialWidth,
                         kInitialHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!f->window_) return fail("cannot open a window");
    RenderDriverChoice chosen = CreateWindowRenderer(f->window_, e.options().renderDriver);
    if (!chosen.renderer) {
        if (error) *error = chosen.error;
        return nullptr;
    }
    f->sdl_ = chosen.renderer;
    e.trace().Emit("render_driver", {{"driver", chosen.driver},
                                     {"asked", e.options().renderDriver},
                                     {"reason", chosen.reason},
                                     {"gl_renderer", chosen.glRenderer}});
    Log::Info("window: drawing with the " + chosen.driver + " renderer (" + chosen.reason + ")");
    f->renderer_ = std::make_unique<Renderer>(f->sdl_);
    f->renderer_->SetShowFrameTime(e.options().showFrameTime);
    f->UpdateViewport(e);
    return f;
}

WindowFrontEnd::~WindowFrontEnd() {
    renderer_.reset();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO); // reference-counted by SDL
}

bool WindowFrontEnd::SetIcon(int width, int height, const std::vector<uint8_t>& rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
        Log::Warning("window: icon not set: " + std::to_string(rgba.size()) + " bytes for " +
                     std::to_string(width) + "x" + std::to_string(height) + " RGBA pixels");
        return false;
    }
    // SDL copies the pixels into the window's property; the surface only borrows them.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba.data()), width, height, 32,
                                                        width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        Log::Warning(std::string("window: icon not set: ") + SDL_GetError());
        return false;
    }
    SDL_SetWindowIcon(window_, s);
    SDL_FreeSurface(s);
    return true;
}

void WindowFrontEnd::UpdateViewport(Engine& e) {
    if (SDL_GetRendererOutputSize(sdl_, &outputW_, &outputH_) != 0)
        SDL_GetWindowSize(window_, &outputW_, &outputH_);
    // The largest 9:16 view that fits, centred; the rest is bars.
    int vw = std::min(outputW_, outputH_ * 9 / 16);
    int vh = vw * 16 / 9;
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    viewport_ = {(outputW_ - vw) / 2, (outputH_ - vh) / 2, vw, vh};
    if (vw != e.screenWidth() || vh != e.screenHeight()) e.SetScreenSize(vw, vh);
}

Vector2 WindowFrontEnd::FromWindow(float x, float y) const {
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const float sx = ww > 0 ? float(outputW_) / ww : 1, sy = wh > 0 ? float(outputH_) / wh : 1;
    return {x * sx - viewport_.x, y * sy - viewport_.y};
}

Vector2 WindowFrontEnd::FromTouch(float nx, float ny) const {
    return {nx * outputW_ - viewport_.x, ny * outputH_ - viewport_.y};
}

void WindowFrontEnd::PollEvents(Engine& e) {
    Input& in = e.input();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.windowID != SDL_GetWindowID(window_)) break; // another window of the process
            switch (ev.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                UpdateViewport(e);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                e.SetFocused(true);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                e.SetFocused(false);
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                // A minimised window has no focus, whatever the window manager says.
                e.SetFocused(false);
                e.HoldPause(kMinimisedPause, true);
                break;
            case SDL_WINDOWEVENT_RESTORED:
                e.HoldPause(kMinimisedPause, false);
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keycode k = ev.key.keysym.sym;
            const bool alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
            if (k == SDLK_F11 || (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))) {
                if (!ev.key.repeat) ToggleFullscreen(e);
                break; // the window's own: the game never sees it
            }
            if (ev.key.repeat) break; // held is held; the game needs no repeats
            if (auto key = KeyOf(k)) in.FeedKeyDown(*key);
            break;
        }
        case SDL_KEYUP:
            if (auto key = KeyOf(ev.key.keysym.sym)) in.FeedKeyUp(*key);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (ev.button.button == SDL_BUTTON_LEFT && ev.button.which != SDL_TOUCH_MOUSEID && !fingerDown_) {
                Vector2 p = FromWindow(float(ev.button.x), float(ev.button.y));
                in.FeedDown(p.x, p.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if (ev.motion.which != SDL_TOUCH_MOUSEID && !fingerDown_) {
                Vector2 p = FromWindow(float(ev.motion.x), float(ev.motion.y));
                in.FeedMove(p.x, p.y);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (ev.button.button == SDL_BUTTON_LEFT && ev.button.which != SDL_TOUCH_MOUSEID && !fingerDown_) {
                Vector2 p = FromWindow(float(ev.button.x), float(ev.button.y));
                in.FeedUp(p.x, p.y);
            }
            break;
        // Only the first finger down is the pointer, until it lifts.
        case SDL_FINGERDOWN:
            if (!fingerDown_ && !in.pointerHeld()) {
                fingerDown_ = true;
                finger_ = ev.tfinger.fingerId;
                Vector2 p = FromTouch(ev.tfinger.x, ev.tfinger.y);
                in.FeedDown(p.x, p.y);
            }
            break;
        case SDL_FINGERMOTION:
            if (fingerDown_ && ev.tfinger.fingerId == finger_) {
                Vector2 p = FromTouch(ev.tfinger.x, ev.tfinger.y);
                in.FeedMove(p.x, p.y);
            }
            break;
        case SDL_FINGERUP:
            if (fingerDown_ && ev.tfinger.fingerId == finger_) {
                fingerDown_ = false;
                Vector2 p = FromTouch(ev.tfinger.x, ev.tfinger.y);
                in.FeedUp(p.x, p.y);
            }
            break;
        default:
            break;
        }
    }
}

void WindowFrontEnd::ToggleFullscreen(Engine& e) {
    const bool on = !fullscreen();
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        Log::Warning(std::string("window: cannot switch full screen: ") + SDL_GetError());
        return;
    }
    e.trace().Emit("fullscreen", {{"on", on}});
    UpdateViewport(e);
}

bool WindowFrontEnd::fullscreen() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void WindowFrontEnd::Present(Engine& e) {
    if (e.secure() && !secureNoted_) {
        // SDL has no secure window on X11 or Wayland, and neither protocol has a way to keep
        // other programs from reading a window; say so once rather than pretend.
        secureNoted_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        Log::Warning(std::string("window: secure is on, but ") + (driver ? driver : "this desktop") +
                     " offers no way to keep other programs from capturing the window; only the "
                     "game's own captures are refused while it lasts");
    }
    const Uint64 now = SDL_GetPerformanceCounter();
    if (lastPresent_)
        renderer_->NoteFrameTime(double(now - lastPresent_) * 1000.0 / double(SDL_GetPerformanceFrequency()));
    lastPresent_ = now;
    renderer_->Draw(e.scene(), e.ui(), viewport_);
    if (const std::string path = ScreenCapture::TakeWritable(e); !path.empty()) {
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormat(0, viewport_.w, viewport_.h, 32, SDL_PIXELFORMAT_RGBA32);
        if (s && SDL_RenderReadPixels(sdl_, &viewport_, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) == 0) {
            Renderer::SavePng(s, path);
        } else {
            Log::Error("capture: cannot write " + path + ": cannot read the frame: " + SDL_GetError());
        }
        if (s) SDL_FreeSurface(s);
    }
    SDL_RenderPresent(sdl_);
}

} // namespace engine
