#pragma once
// Draws one frame of the engine into an SDL renderer: the camera's background, sprites and world
// text in sorting order, then the canvases in order. Textures are cached per sprite id and per
// label, and freed once their owner is gone. Used by the front ends only.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <SDL.h>

#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/render/FontCache.h"
#include "platform/ui/RectTransform.h"

namespace engine {

class Scene;
class UiSystem;
class Sprite;
class Canvas;
class Camera;
class Text;

class Renderer {
public:
    // target must outlive the renderer.
    explicit Renderer(SDL_Renderer* target);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The game view goes into viewport (target pixels); its size is the view's size in pixels.
    // Leaves the viewport reset to the whole target.
    void Draw(Scene& scene, UiSystem& ui, SDL_Rect viewport);

    // Draws the time between frames, averaged over half a second, in the view's top left corner.
    void SetShowFrameTime(bool on) { showFrameTime_ = on; }
    void NoteFrameTime(double ms) {
        frameMsSum_ += ms;
        ++frameCount_;
    }

    // How many times a label's texture was rendered from its text (for tests and profiling).
    int labelRenders() const { return labelRenders_; }
    size_t cachedTextures() const { return sprites_.size() + labels_.size(); }
    // Quads the last frame asked for, and those it drew (the rest lay under an opaque full-view one).
    size_t queuedLastFrame() const { return queuedLast_; }
    size_t drawnLastFrame() const { return drawnLast_; }

    // Writes a PNG of the surface atomically (temp file, fsync, rename): opaque, unless keepAlpha
    // (an icon). A failure is logged as an error naming the path.
    static bool SavePng(SDL_Surface* surface, const std::string& path, bool keepAlpha = false);

private:
    struct SpriteTexture {
        std::weak_ptr<const Sprite> owner;
        SDL_Texture* texture = nullptr;
    };
    struct Label {
        std::weak_ptr<const char> owner;
        std::string text;
        int requestedSize = 0, fitW = 0, fitH = 0; // the key
        int pixelSize = 0, wrap = 0, align = 0;    // pixelSize: what it was rendered at
        bool bold = false;
        bool valid = false;             // rendered for the key above
        SDL_Texture* texture = nullptr; // null for an empty text
        int w = 0, h = 0;
        bool Is(const std::string& t, int size, bool b, int wr, int al, int fw, int fh) const {
            return valid && text == t && requestedSize == size && bold == b && wrap == wr && align == al &&
                   fitW == fw && fitH == fh;
        }
    };

    // mirrored: the sprite turned about its vertical axis, so a flipped sprite is a plain copy.
    SDL_Texture* TextureOf(const std::shared_ptr<Sprite>& s, bool mirrored = false);
    // fitW × fitH (text pixels, both positive): render at the largest size up to pixelSize that fits.
    const Label& LabelOf(const Object& owner, const std::string& text, int pixelSize, bool bold, int wrap,
                         int align, int fitW = 0, int fitH = 0);
    // Queued, and drawn by Submit at the end of the frame's canvases.
    void Quad(SDL_Texture* tex, const SDL_FPoint pos[4], const SDL_FPoint uv[4], Color c);
    void Quad(const std::shared_ptr<Sprite>& sprite, bool mirrored, const SDL_FPoint pos[4],
              const SDL_FPoint uv[4], Color c); // a null sprite: a plain rectangle
    struct DrawCommand {
        SDL_Texture* tex = nullptr;     // null until Submit when the sprite is not painted yet
        std::shared_ptr<Sprite> sprite; // ... that one
        bool mirrored = false;
        SDL_FPoint pos[4], uv[4];
        SDL_Color col;
        int label = -1; // a canvas label's quad, placed once its text is rendered: pendingLabels_[label]
    };
    // A canvas label asked for this frame; its texts are rendered together before the quads go out.
    struct PendingLabel {
        const Text* text = nullptr;
        UiBox box;
        float angle = 0;
        int pixelSize = 0, wrap = 0, align = 0, fitW = 0, fitH = 0;
    };
    std::vector<PendingLabel> pendingLabels_;
    // Renders the pending labels' new texts side by side, then places their quads.
    void ResolveLabels();
    void PaintNewArt(size_t first);
    bool CoversView(const DrawCommand& c) const;
    void Submit();
    void Execute(SDL_Texture* tex, const SDL_FPoint pos[4], const SDL_FPoint uv[4], SDL_Color col);
    // A translucent plain rectangle copied from a block of its colour; false when none can be made.
    bool Block(const SDL_FRect& dst, SDL_Color col);
    // An axis-aligned quad with texture coordinates running the same way: clipped to the view and
    // drawn as a copy or a filled rectangle, which SDL's software renderer does far faster than
    // triangles. False when the quad is not one.
    bool Rectangle(SDL_Texture* tex, const SDL_FPoint pos[4], const SDL_FPoint uv[4], SDL_Color col);
    void DrawWorld(Scene& scene, Camera& cam, float w, float h);
    void DrawCanvas(UiSystem& ui, Canvas& canvas, float w, float h);
    void Sweep();

    SDL_Renderer* r_;
    float viewW_ = 0, viewH_ = 0;
    FontCache fonts_;
    SDL_Texture* white_ = nullptr;                        // 1×1, for plain colour rectangles
    std::unordered_map<uint64_t, SpriteTexture> sprites_; // by sprite id × 2, + 1 when mirrored
    std::unordered_set<SDL_Texture*> opaque_; // every pixel's alpha is full: drawn without blending

    // The software renderer scales and blends a scaled copy through a buffer the size of what it
    // draws, every frame. A texture drawn at the same size two frames running is scaled once
    // instead, from the pixels kept here, and then copied one to one.
    struct Kept {
        SDL_Texture* texture = nullptr;
        bool used = false; // this frame
    };
    struct Scaled {
        int w = 0, h = 0;                         // the size asked for last
        Uint32 rgb = 0xFFFFFFu;                   // the tint's colour, multiplied into the pixels
        SDL_Surface* base = nullptr;              // at w × h, once asked for twice
        std::unordered_map<Uint8, Kept> variants; // by the alpha they are drawn at
        bool used = false;                        // this frame
        void Clear();
        SDL_Texture* Variant(SDL_Renderer* r, Uint8 alpha);
    };
    static SDL_Surface* ScaledPixels(SDL_Surface* px, int fw, int fh, SDL_Color col);
    void KeepPixels(SDL_Texture* tex, SDL_Surface* argb); // takes the surface
    void Forget(SDL_Texture* tex);
    void SweepScaled();
    bool software_ = false;
    void DrawFrameTime();
    bool showFrameTime_ = false;
    double frameMsSum_ = 0;
    int frameCount_ = 0;
    SDL_Texture* frameTimeTex_ = nullptr;
    int frameTimeW_ = 0, frameTimeH_ = 0;
    Uint64 frameTimeShownAt_ = 0;
    std::unordered_map<SDL_Texture*, SDL_Surface*> pixels_;
    std::unordered_map<SDL_Texture*, Scaled> scaled_;
    static constexpr size_t kMaxBlocks = 32;
    std::unordered_map<uint64_t, Kept> blocks_; // by size and colour; dropped when a frame skips them
    std::vector<DrawCommand> queued_;
    size_t queuedLast_ = 0, drawnLast_ = 0;
    std::unordered_map<const Object*, Label> labels_;
    struct FrameText {
        SDL_Surface* surface = nullptr;
        int pixelSize = 0;
    };
    // This frame's text renders, by everything that decides their pixels.
    std::unordered_map<std::string, FrameText> frameTexts_;
    void FreeFrameTexts();
    int labelRenders_ = 0;
};

} // namespace engine
