/*
 * Defines SDL_ttf's functions under their own names and forwards each call through a table of
 * pointers filled when the library is loaded at run time. Initialising, opening a font and
 * rendering go through Fn, which loads on demand and turns a failed load into SDL's error text
 * plus a -1 or null result. Quitting, closing and setting the alignment act only if the library is
 * already loaded, so clean-up does not pull it in.
 */
#include "platform/render/TtfLibrary.h"

#include <SDL_ttf.h>

#include "platform/base/SharedLibrary.h"

namespace engine {

namespace {
// Each signature must match the library's own, because a C symbol found by name carries no type to
// check against.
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
SharedLibrary g_lib(TtfLibrary::kFileName, "libsdl2-ttf-2.0-0", "show text");

const Functions* Fn() {
    if (!TtfLibrary::Load()) {
        // The reason goes through "%s" so that a percent sign in it is not read as a format.
        SDL_SetError("%s", g_lib.why().c_str());
        return nullptr;
    }
    return &g_fn;
}
} // namespace

bool TtfLibrary::Load(std::string* why) {
    const bool ok = g_lib.Load([](SharedLibrary& l) {
        l.Find("TTF_Init", g_fn.init);
        l.Find("TTF_Quit", g_fn.quit);
        l.Find("TTF_OpenFont", g_fn.openFont);
        l.Find("TTF_CloseFont", g_fn.closeFont);
        l.Find("TTF_RenderUTF8_Blended", g_fn.renderBlended);
        l.Find("TTF_RenderUTF8_Blended_Wrapped", g_fn.renderBlendedWrapped);
        l.Find("TTF_SetFontWrappedAlign", g_fn.setWrappedAlign);
    });
    // On success *why is left as it was, so callers should read it only after a false result.
    if (!ok && why) *why = g_lib.why();
    return ok;
}

bool TtfLibrary::Loaded() {
    return g_lib.loaded();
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
