#include "platform/render/TtfLibrary.h"

#include <atomic>
#include <mutex>

#include <SDL_ttf.h>
#include <dlfcn.h>

namespace engine {

namespace {
struct Functions {
    int (*init)() = nullptr;
    void (*quit)() = nullptr;
    TTF_Font* (*openFont)(const char*, int) = nullptr;
    void (*closeFont)(TTF_Font*) = nullptr;
    SDL_Surface* (*renderBlended)(TTF_Font*, const char*, SDL_Color) = nullptr;
    SDL_Surface* (*renderBlendedWrapped)(TTF_Font*, const char*, SDL_Color, Uint32) = nullptr;
    void (*setWrappedAlign)(TTF_Font*, int) = nullptr;
};

Functions g_fn;
std::string g_why;
std::once_flag g_once;
std::atomic<bool> g_loaded{false};

template <class Fn> bool Find(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!out && g_why.empty()) g_why = std::string(name) + " is missing from " + TtfLibrary::kFileName;
    return out != nullptr;
}

void LoadOnce() {
    // Never closed: fonts and SDL's own state may hold on to it until exit.
    void* h = dlopen(TtfLibrary::kFileName, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        g_why = std::string("cannot load ") + TtfLibrary::kFileName + " (" + (e ? e : "not found") +
                "); install libsdl2-ttf-2.0-0 to show text";
        return;
    }
    Functions f;
    bool ok = Find(h, "TTF_Init", f.init);
    ok = Find(h, "TTF_Quit", f.quit) && ok;
    ok = Find(h, "TTF_OpenFont", f.openFont) && ok;
    ok = Find(h, "TTF_CloseFont", f.closeFont) && ok;
    ok = Find(h, "TTF_RenderUTF8_Blended", f.renderBlended) && ok;
    ok = Find(h, "TTF_RenderUTF8_Blended_Wrapped", f.renderBlendedWrapped) && ok;
    ok = Find(h, "TTF_SetFontWrappedAlign", f.setWrappedAlign) && ok;
    if (!ok) return;
    g_fn = f;
    g_loaded = true;
}

const Functions* Fn() {
    if (!TtfLibrary::Load()) {
        SDL_SetError("%s", g_why.c_str());
        return nullptr;
    }
    return &g_fn;
}
} // namespace

bool TtfLibrary::Load(std::string* why) {
    std::call_once(g_once, LoadOnce);
    if (!g_loaded && why) *why = g_why;
    return g_loaded;
}

bool TtfLibrary::Loaded() {
    return g_loaded;
}

} // namespace engine

// What the game calls, by SDL_ttf's own names and signatures.
extern "C" {

int TTF_Init(void) {
    const auto* f = engine::Fn();
    return f ? f->init() : -1;
}

void TTF_Quit(void) {
    if (engine::TtfLibrary::Loaded()) engine::g_fn.quit();
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize) {
    const auto* f = engine::Fn();
    return f ? f->openFont(file, ptsize) : nullptr;
}

void TTF_CloseFont(TTF_Font* font) {
    if (font && engine::TtfLibrary::Loaded()) engine::g_fn.closeFont(font);
}

SDL_Surface* TTF_RenderUTF8_Blended(TTF_Font* font, const char* text, SDL_Color fg) {
    const auto* f = engine::Fn();
    return f ? f->renderBlended(font, text, fg) : nullptr;
}

SDL_Surface* TTF_RenderUTF8_Blended_Wrapped(TTF_Font* font, const char* text, SDL_Color fg,
                                            Uint32 wrapLength) {
    const auto* f = engine::Fn();
    return f ? f->renderBlendedWrapped(font, text, fg, wrapLength) : nullptr;
}

void TTF_SetFontWrappedAlign(TTF_Font* font, int align) {
    if (font && engine::TtfLibrary::Loaded()) engine::g_fn.setWrappedAlign(font, align);
}

} // extern "C"
