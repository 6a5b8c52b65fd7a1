#include "platform/render/Renderer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <SDL_image.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/TextMesh.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Sprite.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"

namespace engine {

namespace {
// Past this many repeats a tiled image is drawn only in part; nothing sensible needs more.
constexpr int kMaxTiles = 64;
// The tint of a button's own graphic while the pointer holds it down.
constexpr float kPressedShade = 0.8f;
// A scaled copy of a texture is kept up to this many views' worth of pixels: a quad showing a sliver
// of a texture blown up would need a huge one.
constexpr double kMaxScaledViews = 2;

Uint8 Byte(float v) {
    return static_cast<Uint8>(std::lround(Clamp01(v) * 255));
}

// Turns the four corners about pivot by degrees counter-clockwise as seen on screen (y down).
void RotateAbout(SDL_FPoint pts[4], Vector2 pivot, float degrees) {
    if (degrees == 0) return;
    float c = std::cos(degrees * kDeg2Rad), s = std::sin(degrees * kDeg2Rad);
    for (int i = 0; i < 4; ++i) {
        float x = pts[i].x - pivot.x, y = pivot.y - pts[i].y; // y up
        pts[i] = {pivot.x + x * c - y * s, pivot.y - (x * s + y * c)};
    }
}

void Corners(const Rect& r, SDL_FPoint out[4]) {
    out[0] = {r.x, r.y};
    out[1] = {r.x + r.width, r.y};
    out[2] = {r.x + r.width, r.y + r.height};
    out[3] = {r.x, r.y + r.height};
}

bool OffView(const SDL_FPoint p[4], float w, float h) {
    auto all = [&](auto pred) { return pred(p[0]) && pred(p[1]) && pred(p[2]) && pred(p[3]); };
    return all([](SDL_FPoint q) { return q.x < 0; }) || all([&](SDL_FPoint q) { return q.x > w; }) ||
           all([](SDL_FPoint q) { return q.y < 0; }) || all([&](SDL_FPoint q) { return q.y > h; });
}

// The cores this process may run on (taskset, a container's cpuset), not the machine's: threads
// beyond them only take turns.
size_t UsableCores() {
    static const size_t n = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return size_t(CPU_COUNT(&set));
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return n;
}

// job(0..n-1), on as many of the usable cores as there are jobs; the calling thread takes a share.
template <class Job> void SideBySide(size_t n, const Job& job) {
    const size_t workers = std::min<size_t>(n, UsableCores());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < n;)
            job(k);
    };
    std::vector<std::thread> helpers;
    for (size_t w = 1; w < workers; ++w)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
}

// Everything that decides a label's white pixels.
std::string TextKey(const std::string& text, int pixelSize, bool bold, int wrap, int align, int fitW,
                    int fitH) {
    std::string key = text;
    for (int v : {pixelSize, int(bold), wrap, align, fitW, fitH})
        key += '\x1f' + std::to_string(v);
    return key;
}

int AlignColumn(TextAnchor a) {
    return static_cast<int>(a) % 3;
} // 0 left, 1 centre, 2 right
} // namespace

Renderer::Renderer(SDL_Renderer* target) : r_(target) {
    SDL_RendererInfo info;
    software_ = SDL_GetRendererInfo(r_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    const Uint32 whitePixel = 0xFFFFFFFFu;
    white_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 1, 1);
    if (white_) {
        SDL_UpdateTexture(white_, nullptr, &whitePixel, 4);
        SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
    } else {
        Log::Error(std::string("renderer: cannot create a texture: ") + SDL_GetError());
    }
}

Renderer::~Renderer() {
    FreeFrameTexts();
    if (frameTimeTex_) SDL_DestroyTexture(frameTimeTex_);
    for (auto& [tex, sc] : scaled_)
        sc.Clear();
    for (auto& [key, b] : blocks_)
        SDL_DestroyTexture(b.texture);
    for (auto& [tex, surf] : pixels_)
        SDL_FreeSurface(surf);
    for (auto& [id, t] : sprites_)
        SDL_DestroyTexture(t.texture);
    for (auto& [owner, l] : labels_)
        if (l.texture) SDL_DestroyTexture(l.texture);
    if (white_) SDL_DestroyTexture(white_);
}

void Renderer::KeepPixels(SDL_Texture* tex, SDL_Surface* argb) {
    if (!software_ || !argb) {
        SDL_FreeSurface(argb);
        return;
    }
    SDL_SetSurfaceBlendMode(argb, SDL_BLENDMODE_NONE);
    pixels_[tex] = argb;
}

void Renderer::Forget(SDL_Texture* tex) {
    opaque_.erase(tex);
    if (auto it = pixels_.find(tex); it != pixels_.end()) {
        SDL_FreeSurface(it->second);
        pixels_.erase(it);
    }
    if (auto it = scaled_.find(tex); it != scaled_.end()) {
        it->second.Clear();
        scaled_.erase(it);
    }
}

void Renderer::SweepScaled() {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (!it->second.used) {
            SDL_DestroyTexture(it->second.texture);
            it = blocks_.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
    for (auto it = scaled_.begin(); it != scaled_.end();) {
        Scaled& sc = it->second;
        if (!sc.used) {
            sc.Clear();
            it = scaled_.erase(it);
            continue;
        }
        sc.used = false;
        for (auto v = sc.variants.begin(); v != sc.variants.end();) {
            if (!v->second.used) {
                SDL_DestroyTexture(v->second.texture);
                v = sc.variants.erase(v);
            } else {
                v->second.used = false;
                ++v;
            }
        }
        ++it;
    }
}

void Renderer::Sweep() {
    for (auto it = sprites_.begin(); it != sprites_.end();) {
        if (it->second.owner.expired()) {
            if (it->second.texture) {
                Forget(it->second.texture);
                SDL_DestroyTexture(it->second.texture);
            }
            it = sprites_.erase(it);
        } else {
            ++it;
        }
    }
    // A label's key is its owner's address: drop it before a new object could take that address.
    for (auto it = labels_.begin(); it != labels_.end();) {
        if (it->second.owner.expired()) {
            if (it->second.texture) {
                Forget(it->second.texture);
                SDL_DestroyTexture(it->second.texture);
            }
            it = labels_.erase(it);
        } else {
            ++it;
        }
    }
}

SDL_Texture* Renderer::TextureOf(const std::shared_ptr<Sprite>& s, bool mirrored) {
    const uint64_t key = s->id() * 2 + (mirrored ? 1 : 0);
    if (auto it = sprites_.find(key); it != sprites_.end()) return it->second.texture;
    const int w = s->width(), h = s->height();
    // The software renderer's target is ARGB8888: textures in it blit without a conversion.
    SDL_Texture* t = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    sprites_[key] = {s, t}; // a failure too, so it is logged once, not every frame
    if (!t) {
        Log::Error("renderer: cannot create a " + std::to_string(w) + "x" + std::to_string(h) +
                   " texture: " + SDL_GetError());
        return nullptr;
    }
    const std::vector<uint8_t>& rgba = s->pixels();
    std::vector<Uint32> argb(size_t(w) * size_t(h));
    bool opaque = true;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = rgba.data() + size_t(y) * w * 4;
        Uint32* out = argb.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(mirrored ? w - 1 - x : x) * 4;
            out[x] = Uint32(p[3]) << 24 | Uint32(p[0]) << 16 | Uint32(p[1]) << 8 | p[2];
            opaque = opaque && p[3] == 255;
        }
    }
    SDL_UpdateTexture(t, nullptr, argb.data(), w * 4);
    if (software_) {
        SDL_Surface* kept = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (kept) {
            for (int y = 0; y < h; ++y)
                std::memcpy(static_cast<Uint8*>(kept->pixels) + y * kept->pitch, argb.data() + size_t(y) * w,
                            size_t(w) * 4);
        }
        KeepPixels(t, kept);
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    if (opaque) opaque_.insert(t);
    return t;
}

const Renderer::Label& Renderer::LabelOf(const Object& owner, const std::string& text, int pixelSize,
                                         bool bold, int wrap, int align, int fitW, int fitH) {
    Label& l = labels_[&owner];
    if (l.Is(text, pixelSize, bold, wrap, align, fitW, fitH)) return l;
    if (l.texture) {
        Forget(l.texture);
        SDL_DestroyTexture(l.texture);
    }
    l = Label{};
    l.owner = owner.lifeToken();
    l.text = text;
    l.requestedSize = pixelSize;
    l.fitW = fitW;
    l.fitH = fitH;
    l.wrap = wrap;
    l.align = align;
    l.bold = bold;
    l.valid = true;
    if (text.empty()) return l;
    // A label and its shadow ask for the same white pixels: rendered once a frame.
    std::string key = TextKey(text, pixelSize, bold, wrap, align, fitW, fitH);
    SDL_Surface* surf = nullptr;
    if (auto it = frameTexts_.find(key); it != frameTexts_.end()) {
        surf = it->second.surface;
        pixelSize = it->second.pixelSize;
    } else {
        if (fitW > 0 && fitH > 0) {
            surf =
                TextLayout::RenderFitting(fonts_, text, pixelSize, bold, wrap, align, fitW, fitH, &pixelSize);
        } else {
            surf = TextLayout::Render(fonts_, text, pixelSize, bold, wrap, align);
        }
        if (!surf && !fonts_.Get(pixelSize, bold)) return l; // the font's failure is logged once
        ++labelRenders_;
        if (!surf) {
            Log::Error(std::string("renderer: cannot render text: ") + TTF_GetError());
            return l;
        }
        frameTexts_[std::move(key)] = {surf, pixelSize}; // freed when the frame is drawn
    }
    l.pixelSize = pixelSize;
    l.texture = SDL_CreateTextureFromSurface(r_, surf);
    l.w = surf->w;
    l.h = surf->h;
    if (l.texture && software_)
        KeepPixels(l.texture, SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0));
    if (l.texture) {
        SDL_SetTextureBlendMode(l.texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(l.texture, SDL_ScaleModeLinear);
    }
    return l;
}

SDL_Surface* Renderer::ScaledPixels(SDL_Surface* px, int fw, int fh, SDL_Color col) {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, fw, fh, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    SDL_Rect whole{0, 0, fw, fh};
    const bool same = fw == px->w && fh == px->h;
    if ((same ? SDL_BlitSurface(px, nullptr, out, &whole)
              : SDL_SoftStretchLinear(px, nullptr, out, &whole)) != 0) {
        SDL_FreeSurface(out);
        return nullptr;
    }
    if (col.r != 255 || col.g != 255 || col.b != 255) {
        // As SDL modulates: each channel times the tint's, over 255.
        for (int y = 0; y < fh; ++y) {
            Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + y * out->pitch);
            for (int x = 0; x < fw; ++x) {
                const Uint32 v = row[x];
                const Uint32 r = (((v >> 16) & 255) * col.r) / 255, g = (((v >> 8) & 255) * col.g) / 255,
                             b = ((v & 255) * col.b) / 255;
                row[x] = (v & 0xFF000000u) | r << 16 | g << 8 | b;
            }
        }
    }
    SDL_SetSurfaceBlendMode(out, SDL_BLENDMODE_NONE);
    return out;
}

void Renderer::Scaled::Clear() {
    for (auto& [a, v] : variants)
        SDL_DestroyTexture(v.texture);
    variants.clear();
    if (base) SDL_FreeSurface(base);
    base = nullptr;
}

SDL_Texture* Renderer::Scaled::Variant(SDL_Renderer* r, Uint8 alpha) {
    if (auto it = variants.find(alpha); it != variants.end()) {
        it->second.used = true;
        return it->second.texture;
    }
    SDL_Texture* t = nullptr;
    if (alpha == 255) {
        t = SDL_CreateTextureFromSurface(r, base);
    } else if (SDL_Surface* faded = SDL_ConvertSurface(base, base->format, 0)) {
        // As SDL modulates alpha, once here rather than at every copy.
        for (int y = 0; y < faded->h; ++y) {
            Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(faded->pixels) + y * faded->pitch);
            for (int x = 0; x < faded->w; ++x)
                row[x] = (((row[x] >> 24) * alpha) / 255) << 24 | (row[x] & 0xFFFFFFu);
        }
        t = SDL_CreateTextureFromSurface(r, faded);
        SDL_FreeSurface(faded);
    }
    if (!t) return nullptr;
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    variants[alpha] = {t, true};
    return t;
}

bool Renderer::Rectangle(SDL_Texture* tex, const SDL_FPoint p[4], const SDL_FPoint uv[4], SDL_Color col) {
    if (p[0].y != p[1].y || p[1].x != p[2].x || p[2].y != p[3].y || p[3].x != p[0].x) return false;
    if (!(p[0].x < p[1].x) || !(p[0].y < p[3].y)) return false;
    if (uv[0].y != uv[1].y || uv[1].x != uv[2].x || uv[2].y != uv[3].y || uv[3].x != uv[0].x) return false;
    if (!(uv[0].x <= uv[1].x) || !(uv[0].y <= uv[3].y)) return false;
    // Clipped to the view, with the texture coordinates cut in proportion: SDL's software path
    // allocates and scales into a buffer the size of what it is given.
    float x0 = p[0].x, x1 = p[1].x, y0 = p[0].y, y1 = p[3].y;
    float u0 = uv[0].x, u1 = uv[1].x, v0 = uv[0].y, v1 = uv[3].y;
    const float du = (u1 - u0) / (x1 - x0), dv = (v1 - v0) / (y1 - y0);
    if (x0 < 0) u0 += -x0 * du, x0 = 0;
    if (y0 < 0) v0 += -y0 * dv, y0 = 0;
    if (x1 > viewW_) u1 -= (x1 - viewW_) * du, x1 = viewW_;
    if (y1 > viewH_) v1 -= (y1 - viewH_) * dv, y1 = viewH_;
    if (!(x0 < x1) || !(y0 < y1)) return true; // nothing of it shows
    const SDL_FRect dst{x0, y0, x1 - x0, y1 - y0};
    const bool solid = col.a == 255;
    // Only a quad inside the view: where SDL clips one crossing its edge, its rounding is not worth
    // matching.
    if (tex != white_ && software_ && uv[1].x > uv[0].x && uv[3].y > uv[0].y) {
        if (auto kept = pixels_.find(tex); kept != pixels_.end()) {
            // The whole texture at the size this quad shows it: the same from frame to frame while
            // the quad scrolls, is clipped or shows a changing part of it (a tiled layer).
            // Truncated, as SDL truncates the size of a copy, so the picture stays the same.
            const int fw = int((p[1].x - p[0].x) / (uv[1].x - uv[0].x));
            const int fh = int((p[3].y - p[0].y) / (uv[3].y - uv[0].y));
            SDL_Surface* px = kept->second;
            Scaled& sc = scaled_[tex];
            sc.used = true;
            // The tint's colour goes into the scaled pixels (SDL blends a tinted copy far slower
            // than a plain one), and each alpha it is drawn at gets a copy of its own, so sprites
            // fading at different rates (a trail) share the scaling.
            const Uint32 rgb = Uint32(col.r) << 16 | Uint32(col.g) << 8 | col.b;
            if (sc.w != fw || sc.h != fh || sc.rgb != rgb) {
                sc.Clear();
                sc.w = fw;
                sc.h = fh;
                sc.rgb = rgb;
            } else if (!sc.base && fw > 0 && fh > 0 &&
                       double(fw) * fh <= kMaxScaledViews * double(viewW_) * viewH_ &&
                       (fw != px->w || fh != px->h || rgb != 0xFFFFFFu || col.a != 255)) {
                sc.base = ScaledPixels(px, fw, fh, col);
            }
            SDL_Texture* copy = sc.base ? sc.Variant(r_, col.a) : nullptr;
            if (copy) {
                // Where SDL would have put the unclipped copy: its corner truncated, as SDL does.
                const int cx = int(x0), cy = int(y0);
                const int sx = std::clamp(cx - int(p[0].x) + int(std::lround(uv[0].x * fw)), 0, fw - 1);
                const int sy = std::clamp(cy - int(p[0].y) + int(std::lround(uv[0].y * fh)), 0, fh - 1);
                const SDL_Rect part{sx, sy, std::clamp(int(x1) - cx, 1, fw - sx),
                                    std::clamp(int(y1) - cy, 1, fh - sy)};
                SDL_SetTextureBlendMode(copy, solid && opaque_.count(tex) ? SDL_BLENDMODE_NONE
                                                                          : SDL_BLENDMODE_BLEND);
                const SDL_FRect at{float(cx), float(cy), float(part.w), float(part.h)};
                SDL_RenderCopyF(r_, copy, &part, &at);
                return true;
            }
        }
    }
    if (tex == white_) {
        if (!solid && software_ && Block(dst, col)) return true;
        SDL_SetRenderDrawBlendMode(r_, solid ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r_, col.r, col.g, col.b, col.a);
        SDL_RenderFillRectF(r_, &dst);
        return true;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
    const SDL_Rect src{int(std::lround(u0 * tw)), int(std::lround(v0 * th)),
                       std::max(1, int(std::lround((u1 - u0) * tw))),
                       std::max(1, int(std::lround((v1 - v0) * th)))};
    SDL_SetTextureColorMod(tex, col.r, col.g, col.b);
    SDL_SetTextureAlphaMod(tex, col.a);
    SDL_SetTextureBlendMode(tex, solid && opaque_.count(tex) ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_RenderCopyF(r_, tex, &src, &dst);
    return true;
}

bool Renderer::Block(const SDL_FRect& dst, SDL_Color col) {
    // SDL blends a filled rectangle pixel by pixel, several times slower than it blends a copy.
    const SDL_Rect at{int(dst.x), int(dst.y), int(dst.x + dst.w) - int(dst.x),
                      int(dst.y + dst.h) - int(dst.y)};
    if (at.w <= 0 || at.h <= 0) return true;
    const uint64_t key = uint64_t(at.w) << 48 | uint64_t(at.h) << 32 |
                         (Uint32(col.r) << 24 | Uint32(col.g) << 16 | Uint32(col.b) << 8 | col.a);
    Kept& b = blocks_[key];
    b.used = true;
    if (!b.texture) {
        if (blocks_.size() > kMaxBlocks) return false;
        b.texture = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, at.w, at.h);
        if (!b.texture) return false;
        const Uint32 px = Uint32(col.a) << 24 | Uint32(col.r) << 16 | Uint32(col.g) << 8 | col.b;
        std::vector<Uint32> fill(size_t(at.w) * size_t(at.h), px);
        SDL_UpdateTexture(b.texture, nullptr, fill.data(), at.w * 4);
        SDL_SetTextureBlendMode(b.texture, SDL_BLENDMODE_BLEND);
    }
    SDL_RenderCopy(r_, b.texture, nullptr, &at);
    return true;
}

bool Renderer::CoversView(const DrawCommand& c) const {
    const SDL_FPoint* p = c.pos;
    return c.col.a == 255 && (c.tex == white_ || opaque_.count(c.tex)) && p[0].y == p[1].y &&
           p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x && p[0].x <= 0 && p[0].y <= 0 &&
           p[1].x >= viewW_ && p[3].y >= viewH_ && c.uv[0].x < c.uv[1].x && c.uv[0].y < c.uv[3].y;
}

void Renderer::Quad(const std::shared_ptr<Sprite>& sprite, bool mirrored, const SDL_FPoint pos[4],
                    const SDL_FPoint uv[4], Color c) {
    if (!sprite) {
        Quad(white_, pos, uv, c);
        return;
    }
    if (c.a <= 0) return;
    // A sprite not painted yet gets its texture at Submit, where the frame's new art is painted
    // side by side.
    SDL_Texture* tex = sprite->painted() ? TextureOf(sprite, mirrored) : nullptr;
    if (sprite->painted() && !tex) return;
    DrawCommand& d = queued_.emplace_back();
    d.tex = tex;
    if (!tex) {
        d.sprite = sprite;
        d.mirrored = mirrored;
    }
    std::copy(pos, pos + 4, d.pos);
    std::copy(uv, uv + 4, d.uv);
    d.col = {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
}

void Renderer::Quad(SDL_Texture* tex, const SDL_FPoint pos[4], const SDL_FPoint uv[4], Color c) {
    if (!tex || c.a <= 0) return;
    DrawCommand& d = queued_.emplace_back();
    d.tex = tex;
    std::copy(pos, pos + 4, d.pos);
    std::copy(uv, uv + 4, d.uv);
    d.col = {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
}

void Renderer::Submit() {
    ResolveLabels();
    // Whatever lies under the last opaque quad over the whole view is never seen (a full-screen
    // ad over the game): it is not drawn.
    size_t first = 0;
    for (size_t i = queued_.size(); i-- > 0;)
        if (queued_[i].tex && CoversView(queued_[i])) {
            first = i;
            break;
        }
    PaintNewArt(first);
    for (size_t i = first; i < queued_.size(); ++i) {
        DrawCommand& d = queued_[i];
        if (!d.tex) d.tex = TextureOf(d.sprite, d.mirrored);
        if (d.tex) Execute(d.tex, d.pos, d.uv, d.col);
        d.sprite.reset();
    }
    for (DrawCommand& d : queued_)
        d.sprite.reset();
    queuedLast_ = queued_.size();
    drawnLast_ = queued_.size() - first;
    queued_.clear();
}

void Renderer::PaintNewArt(size_t first) {
    std::vector<Sprite*> toPaint;
    for (size_t i = first; i < queued_.size(); ++i)
        if (Sprite* s = queued_[i].sprite.get();
            s && !s->painted() && std::find(toPaint.begin(), toPaint.end(), s) == toPaint.end())
            toPaint.push_back(s);
    if (toPaint.size() < 2) return; // painted where its texture is made
    // The largest first, so no core is left with a big one at the end while the others wait.
    std::stable_sort(toPaint.begin(), toPaint.end(), [](const Sprite* a, const Sprite* b) {
        return size_t(a->width()) * a->height() > size_t(b->width()) * b->height();
    });
    // The first frames of a screen paint all of its art at once: on every core the process may use.
    SideBySide(toPaint.size(), [&](size_t k) { (void)toPaint[k]->pixels(); });
}

void Renderer::ResolveLabels() {
    if (pendingLabels_.empty()) return;
    // A screen's first frame asks for all of its texts at once: the new ones are rendered side
    // by side (each thread holding the font it renders with), a text and its shadow once.
    struct Job {
        const PendingLabel* label;
        std::string key;
        SDL_Surface* surface = nullptr;
        int pixelSize = 0;
    };
    std::vector<Job> jobs;
    for (const PendingLabel& p : pendingLabels_) {
        const std::string& t = p.text->text();
        auto it = labels_.find(p.text);
        if (it != labels_.end() &&
            it->second.Is(t, p.pixelSize, p.text->bold, p.wrap, p.align, p.fitW, p.fitH))
            continue;
        std::string key = TextKey(t, p.pixelSize, p.text->bold, p.wrap, p.align, p.fitW, p.fitH);
        if (frameTexts_.count(key) ||
            std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.key == key; }))
            continue;
        jobs.push_back({&p, std::move(key)});
    }
    // One alone is rendered where its texture is made.
    if (jobs.size() >= 2) {
        SideBySide(jobs.size(), [&](size_t k) {
            Job& j = jobs[k];
            const PendingLabel& p = *j.label;
            const std::string& t = p.text->text();
            j.pixelSize = p.pixelSize;
            j.surface = p.fitW > 0 && p.fitH > 0
                            ? TextLayout::RenderFitting(fonts_, t, p.pixelSize, p.text->bold, p.wrap, p.align,
                                                        p.fitW, p.fitH, &j.pixelSize)
                            : TextLayout::Render(fonts_, t, p.pixelSize, p.text->bold, p.wrap, p.align);
        });
        for (Job& j : jobs)
            if (j.surface) { // a failure is rendered again below, and reported there
                frameTexts_[std::move(j.key)] = {j.surface, j.pixelSize};
                ++labelRenders_;
            }
    }
    for (DrawCommand& d : queued_) {
        if (d.label < 0) continue;
        const PendingLabel& p = pendingLabels_[size_t(d.label)];
        const Label& lab =
            LabelOf(*p.text, p.text->text(), p.pixelSize, p.text->bold, p.wrap, p.align, p.fitW, p.fitH);
        if (!lab.texture) continue; // left out below
        d.label = -1;
        d.tex = lab.texture;
        const Rect at = TextLayout::Place(*p.text, p.box, float(lab.w), float(lab.h));
        Corners(at, d.pos);
        RotateAbout(d.pos, p.box.centre, p.angle);
        static const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        std::copy(uv, uv + 4, d.uv);
    }
    std::erase_if(queued_, [](const DrawCommand& d) { return d.label >= 0; });
    pendingLabels_.clear();
}

void Renderer::Execute(SDL_Texture* tex, const SDL_FPoint pos[4], const SDL_FPoint uv[4], SDL_Color col) {
    if (Rectangle(tex, pos, uv, col)) return;
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, 255);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = {pos[i], col, uv[i]};
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(r_, tex, v, 4, kIndices, 6);
}

void Renderer::Draw(Scene& scene, UiSystem& ui, SDL_Rect vp) {
    Sweep();
    const float w = float(vp.w), h = float(vp.h);
    viewW_ = w;
    viewH_ = h;
    SDL_RenderSetViewport(r_, nullptr);
    SDL_RenderSetClipRect(r_, nullptr);
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(r_, &outW, &outH);
    // The bars only where the view leaves some: the view's own fill covers the rest.
    if (vp.x > 0 || vp.y > 0 || vp.w < outW || vp.h < outH) {
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 255);
        SDL_RenderClear(r_);
    }
    SDL_RenderSetViewport(r_, &vp);
    const SDL_Rect clip{0, 0, vp.w, vp.h};
    SDL_RenderSetClipRect(r_, &clip);

    Camera* cam = Camera::Main();
    const Color bg = cam ? cam->backgroundColor : Color::Black();
    static const SDL_FPoint whole[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const SDL_FPoint view[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    Quad(white_, view, whole, {bg.r, bg.g, bg.b, 1});

    if (cam) DrawWorld(scene, *cam, w, h);
    for (Canvas* c : Canvas::InDrawOrder(scene))
        DrawCanvas(ui, *c, w, h);
    Submit();
    if (showFrameTime_) DrawFrameTime();

    SDL_RenderSetClipRect(r_, nullptr);
    SDL_RenderSetViewport(r_, nullptr);
    SweepScaled();
    FreeFrameTexts();
}

void Renderer::FreeFrameTexts() {
    for (auto& [key, t] : frameTexts_)
        SDL_FreeSurface(t.surface);
    frameTexts_.clear();
}

void Renderer::DrawWorld(Scene& scene, Camera& cam, float w, float h) {
    struct Item {
        int layer, order;
        SpriteRenderer* sprite;
        TextMesh* text;
    };
    std::vector<Item> items;
    scene.ForEachLiveComponent([&](Component& c) {
        if (!c.isActiveAndEnabled()) return;
        if (auto* sr = dynamic_cast<SpriteRenderer*>(&c)) {
            if (sr->sprite && sr->color.a > 0)
                items.push_back({sr->sortingLayer, sr->sortingOrder, sr, nullptr});
        } else if (auto* tm = dynamic_cast<TextMesh*>(&c)) {
            if (!tm->text.empty() && tm->color.a > 0)
                items.push_back({tm->sortingLayer, tm->sortingOrder, nullptr, tm});
        }
    });
    // Creation order breaks ties: the list is collected in it and the sort is stable.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.order < b.order;
    });

    const float k = cam.PixelsPerUnit(h);
    for (const Item& it : items) {
        const Transform& t = it.sprite ? it.sprite->transform() : it.text->transform();
        const Vector3 pos = t.position();
        const Quaternion rot = t.rotation();
        const Vector3 scale = t.lossyScale();
        if (it.sprite) {
            const SpriteRenderer& sr = *it.sprite;
            const Vector2 size = sr.sprite->worldSize(), pv = sr.sprite->pivot();
            const float l = -pv.x * size.x, r = (1 - pv.x) * size.x, b = -pv.y * size.y,
                        tp = (1 - pv.y) * size.y;
            const Vector3 local[4] = {{l, tp}, {r, tp}, {r, b}, {l, b}};
            SDL_FPoint p[4];
            for (int i = 0; i < 4; ++i) {
                Vector3 q = local[i];
                if (sr.flipX) q.x = -q.x; // mirrored about the pivot (the texture is mirrored too, below)
                if (sr.flipY) q.y = -q.y;
                Vector2 s = cam.WorldToScreenPoint(rot.Rotate(q.Scaled(scale)) + pos, w, h);
                p[i] = {s.x, s.y};
            }
            if (OffView(p, w, h)) continue;
            // Its corners swap sides with flipX: the mirrored texture, drawn with them swapped
            // back, is the same picture as plain copy.
            static const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            if (sr.flipX) {
                std::swap(p[0], p[1]);
                std::swap(p[2], p[3]);
            }
            Quad(sr.sprite, sr.flipX, p, uv, sr.color);
        } else {
            const TextMesh& tm = *it.text;
            const int px = std::max(1, static_cast<int>(std::lround(tm.fontSize * k)));
            const Label& lab = LabelOf(tm, tm.text, px, tm.bold, 0, 1);
            if (!lab.texture) continue;
            const Vector2 c = cam.WorldToScreenPoint(pos, w, h);
            const float hw = lab.w * std::fabs(scale.x) / 2, hh = lab.h * std::fabs(scale.y) / 2;
            SDL_FPoint p[4];
            Corners({c.x - hw, c.y - hh, 2 * hw, 2 * hh}, p);
            RotateAbout(p, c, rot.ZDegrees());
            if (OffView(p, w, h)) continue;
            static const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            Quad(lab.texture, p, uv, tm.color);
        }
    }
}

void Renderer::DrawCanvas(UiSystem& ui, Canvas& canvas, float w, float h) {
    Button* pressed = ui.pressedButton();
    for (const UiElement& el : canvas.Elements(w, h)) {
        if (!el.graphic) continue;
        Color tint = el.graphic->color;
        tint.a *= el.alpha;
        if (tint.a <= 0) continue;
        if (pressed && el.object->GetComponent<Button>() == pressed && pressed->interactable)
            tint = {tint.r * kPressedShade, tint.g * kPressedShade, tint.b * kPressedShade, tint.a};
        const Rect r = el.box.rect();
        const float angle = el.object->transform().rotation().ZDegrees();

        if (auto* img = dynamic_cast<Image*>(el.graphic)) {
            const std::shared_ptr<Sprite> none;
            const std::shared_ptr<Sprite>& art = img->sprite ? img->sprite : none;
            Rect area = r;
            if (img->sprite && img->keepProportions && r.width > 0 && r.height > 0) {
                const float ratio = float(img->sprite->width()) / float(img->sprite->height());
                const float fw = std::min(r.width, r.height * ratio), fh = fw / ratio;
                area = {r.x + (r.width - fw) / 2, r.y + (r.height - fh) / 2, fw, fh};
            }
            const float fill = Clamp01(img->fillAmount);
            if (fill <= 0) continue;
            SDL_FPoint p[4];
            Corners({area.x, area.y, area.width * fill, area.height}, p);
            RotateAbout(p, el.box.centre, angle);
            const SDL_FPoint uv[4] = {{0, 0}, {fill, 0}, {fill, 1}, {0, 1}};
            Quad(art, false, p, uv, tint);
        } else if (auto* raw = dynamic_cast<RawImage*>(el.graphic)) {
            const std::shared_ptr<Sprite> none;
            const std::shared_ptr<Sprite>& art = raw->texture ? raw->texture : none;
            const Rect uvr = raw->uvRect;
            if (!(uvr.width > 0) || !(uvr.height > 0)) continue;
            // One quad per repeat of the texture, each with texture coordinates inside 0..1.
            const int i0 = int(std::floor(uvr.x)),
                      i1 = std::min(int(std::ceil(uvr.x + uvr.width)), i0 + kMaxTiles);
            const int j0 = int(std::floor(uvr.y)),
                      j1 = std::min(int(std::ceil(uvr.y + uvr.height)), j0 + kMaxTiles);
            for (int i = i0; i < i1; ++i) {
                const float ua = std::max(uvr.x, float(i)), ub = std::min(uvr.x + uvr.width, float(i + 1));
                if (ub <= ua) continue;
                const float x0 = r.x + (ua - uvr.x) / uvr.width * r.width;
                const float x1 = r.x + (ub - uvr.x) / uvr.width * r.width;
                for (int j = j0; j < j1; ++j) {
                    const float va = std::max(uvr.y, float(j)),
                                vb = std::min(uvr.y + uvr.height, float(j + 1));
                    if (vb <= va) continue;
                    // v runs up, screen y and texture rows run down.
                    const float yTop = r.y + r.height - (vb - uvr.y) / uvr.height * r.height;
                    const float yBottom = r.y + r.height - (va - uvr.y) / uvr.height * r.height;
                    const float tTop = 1 - (vb - j), tBottom = 1 - (va - j);
                    SDL_FPoint p[4] = {{x0, yTop}, {x1, yTop}, {x1, yBottom}, {x0, yBottom}};
                    RotateAbout(p, el.box.centre, angle);
                    const SDL_FPoint uv[4] = {
                        {ua - i, tTop}, {ub - i, tTop}, {ub - i, tBottom}, {ua - i, tBottom}};
                    Quad(art, false, p, uv, tint);
                }
            }
        } else if (auto* text = dynamic_cast<Text*>(el.graphic)) {
            if (text->text().empty()) continue;
            const float cs = el.box.canvasScale;
            if (cs <= 0) continue;
            // Rendered at the canvas's scale; the element's own scales stretch the texture, so a
            // pulsing label is not rendered again every frame.
            const float fx = std::fabs(el.box.unit.x) / cs, fy = std::fabs(el.box.unit.y) / cs;
            if (fx <= 0 || fy <= 0) continue;
            const int px = TextLayout::RequestedPixelSize(*text, el.box);
            const int wrap = TextLayout::WrapWidth(*text, el.box);
            const int col = AlignColumn(text->alignment);
            const int fitW = text->fitToBox ? std::max(1, static_cast<int>(r.width / fx)) : 0;
            const int fitH = text->fitToBox ? std::max(1, static_cast<int>(r.height / fy)) : 0;
            // Placed in Submit, once the frame's new texts are rendered together.
            DrawCommand& d = queued_.emplace_back();
            d.label = int(pendingLabels_.size());
            d.col = {Byte(tint.r), Byte(tint.g), Byte(tint.b), Byte(tint.a)};
            pendingLabels_.push_back({text, el.box, angle, px, wrap, col, fitW, fitH});
        }
    }
}

void Renderer::DrawFrameTime() {
    const Uint64 now = SDL_GetPerformanceCounter();
    if ((!frameTimeTex_ || now - frameTimeShownAt_ >= SDL_GetPerformanceFrequency() / 2) && frameCount_ > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms", frameMsSum_ / frameCount_);
        frameMsSum_ = 0;
        frameCount_ = 0;
        frameTimeShownAt_ = now;
        if (frameTimeTex_) SDL_DestroyTexture(frameTimeTex_);
        frameTimeTex_ = nullptr;
        if (TTF_Font* font = fonts_.Get(std::max(12, int(viewH_ / 40)), true)) {
            if (SDL_Surface* s = TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255})) {
                frameTimeTex_ = SDL_CreateTextureFromSurface(r_, s);
                frameTimeW_ = s->w;
                frameTimeH_ = s->h;
                SDL_FreeSurface(s);
            }
        }
    }
    if (!frameTimeTex_) return;
    const SDL_Rect back{0, 0, frameTimeW_ + 8, frameTimeH_ + 4}, at{4, 2, frameTimeW_, frameTimeH_};
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r_, 0, 0, 0, 160);
    SDL_RenderFillRect(r_, &back);
    SDL_RenderCopy(r_, frameTimeTex_, nullptr, &at);
}

namespace {
// SDL_image only writes the captures, so it is opened at the first one: loading it with its
// codecs at exec would cost every start-up time for a file most launches never write.
using SavePngFn = decltype(&IMG_SavePNG);
SavePngFn PngWriter(std::string* why) {
    static const char* const kFile = "libSDL2_image-2.0.so.0";
    static std::string error;
    static const SavePngFn fn = [] {
        // Never closed: the process may capture again.
        void* h = dlopen(kFile, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = dlerror();
            error = std::string("cannot load ") + kFile + " (" + (e ? e : "not found") +
                    "); install libsdl2-image-2.0-0 to write PNG files";
            return SavePngFn{};
        }
        auto f = reinterpret_cast<SavePngFn>(dlsym(h, "IMG_SavePNG"));
        if (!f) error = std::string("IMG_SavePNG is missing from ") + kFile;
        return f;
    }();
    if (!fn) *why = error;
    return fn;
}
} // namespace

bool Renderer::SavePng(SDL_Surface* surface, const std::string& path, bool keepAlpha) {
    auto fail = [&](const std::string& why) {
        Log::Error("capture: cannot write " + path + ": " + why);
        return false;
    };
    if (!surface) return fail("no image");
    std::string missing;
    const SavePngFn savePng = PngWriter(&missing);
    if (!savePng) return fail(missing);
    // The view is opaque; dropping alpha keeps a window's undefined framebuffer alpha out of the file.
    SDL_Surface* rgb =
        SDL_ConvertSurfaceFormat(surface, keepAlpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24, 0);
    if (!rgb) return fail(SDL_GetError());
    const std::string tmp = path + ".tmp";
    const int saved = savePng(rgb, tmp.c_str());
    SDL_FreeSurface(rgb);
    if (saved != 0) {
        std::remove(tmp.c_str());
        return fail(IMG_GetError());
    }
    int fd = ::open(tmp.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        std::remove(tmp.c_str());
        return fail(why);
    }
    ::close(fd);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        return fail(why);
    }
    return true;
}

} // namespace engine
