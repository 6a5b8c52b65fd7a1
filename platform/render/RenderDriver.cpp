#include "platform/render/RenderDriver.h"

#include <cstring>
#include <filesystem>

namespace engine {

namespace {
int IndexOf(const char* name) {
    const int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, name) == 0) return i;
    }
    return -1;
}

SDL_Renderer* Create(SDL_Window* window, const char* name) {
    const int index = IndexOf(name);
    if (index < 0) return nullptr;
    const bool software = std::strcmp(name, "software") == 0;
    // Otherwise SDL presents the software renderer's frame by uploading it through OpenGL, which on
    // these machines runs on the CPU too; a plain X image is cheaper.
    if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, index, software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED);
}

// The GL renderer string of the context SDL's GL renderer just made current.
std::string GlRendererString() {
    using GetString = const unsigned char* (*)(unsigned int);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int kGlRenderer = 0x1F01;
    const unsigned char* s = get && SDL_GL_GetCurrentContext() ? get(kGlRenderer) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

bool OnTheCpu(const std::string& gl) {
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (gl.find(soft) != std::string::npos) return true;
    return false;
}

// A GPU the kernel drives has a device node; without one, OpenGL can only run on the CPU, and
// trying it first costs a hundred milliseconds and tens of megabytes of driver.
bool HasGpuDevice() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
    }
    return std::filesystem::exists("/dev/nvidia0", ec);
}

std::string NameOf(SDL_Renderer* r) {
    SDL_RendererInfo info;
    return r && SDL_GetRendererInfo(r, &info) == 0 ? info.name : "";
}
} // namespace

bool IsRenderDriverName(const std::string& w) {
    return w == "auto" || w == "software" || w == "opengl" || w == "opengles2";
}

RenderDriverChoice CreateWindowRenderer(SDL_Window* window, const std::string& wanted) {
    RenderDriverChoice c;
    if (wanted != "auto") {
        c.renderer = Create(window, wanted.c_str());
        c.reason = "forced";
    } else if (!HasGpuDevice()) {
        c.renderer = Create(window, "software");
        c.reason = "no gpu";
    } else {
        c.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        c.reason = "hardware";
        if (c.renderer && NameOf(c.renderer).rfind("opengl", 0) == 0) {
            c.glRenderer = GlRendererString();
            if (OnTheCpu(c.glRenderer)) {
                SDL_DestroyRenderer(c.renderer);
                c.renderer = Create(window, "software");
                c.reason = "gl on the cpu";
            }
        }
        if (!c.renderer) {
            c.renderer = Create(window, "software");
            c.reason = "fallback";
        }
    }
    if (!c.renderer) {
        c.error = std::string("cannot create a ") + wanted + " renderer: " + SDL_GetError();
        return c;
    }
    c.driver = NameOf(c.renderer);
    return c;
}

} // namespace engine
