// Texture handles. The host supplies a TextureManager (OpenGL in the window, a null one headless);
// views keep `Texture` handles, and the texture is freed when the last handle goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/geom.hpp"
#include "ui/image.hpp"

namespace ui {

using TextureId = uint64_t;  // what ImGui's ImTextureID carries

struct TextureOptions {
    bool linear = true;       // magnification and minification
    bool clamp = true;        // edges clamped (else repeat)
};

class TextureManager {
public:
    virtual ~TextureManager() = default;
    // Pixels are premultiplied RGBA.
    virtual TextureId create(const std::string& name, const Image& image, const TextureOptions& options) = 0;
    virtual void update(TextureId id, const Image& image) = 0;
    // Coverage textures hold one byte a pixel and draw as white at that coverage, premultiplied
    // (c, c, c, c): a font atlas at a quarter of the bytes. Made empty, then filled a band of rows at a
    // time (`rows` rows of `width` bytes from `first_row` on), so a big one can go up over several frames.
    virtual TextureId create_coverage(const std::string& name, int width, int height, const TextureOptions& options) = 0;
    virtual void update_coverage(TextureId id, int width, int first_row, int rows, const uint8_t* coverage) = 0;
    // May be called from any thread; the host frees on its own thread.
    virtual void release(TextureId id) = 0;
};

class Texture {
public:
    Texture() = default;
    TextureId id() const { return slot_ ? slot_->id : 0; }
    Vec2 size() const { return slot_ ? Vec2(float(slot_->width), float(slot_->height)) : Vec2(); }
    explicit operator bool() const { return slot_ != nullptr; }
    // Replaces the pixels in place; the handle stays valid. A new size is allowed.
    void update(const Image& image);
    // A coverage texture's rows from `first_row` on, each as wide as the texture.
    void update_coverage(int first_row, int rows, const uint8_t* coverage);

private:
    friend Texture make_texture(const std::shared_ptr<TextureManager>&, const std::string&, const Image&,
                                const TextureOptions&);
    friend Texture make_coverage_texture(const std::shared_ptr<TextureManager>&, const std::string&, int, int,
                                         const TextureOptions&);
    struct Slot {
        std::weak_ptr<TextureManager> manager;
        TextureId id = 0;
        int width = 0, height = 0;
        ~Slot();
    };
    // A handle on a texture the manager has just made.
    static Texture held(const std::shared_ptr<TextureManager>& manager, TextureId id, int width, int height);
    std::shared_ptr<Slot> slot_;
};

Texture make_texture(const std::shared_ptr<TextureManager>& manager, const std::string& name, const Image& image,
                     const TextureOptions& options);
// An empty coverage texture of this size, to be filled with update_coverage.
Texture make_coverage_texture(const std::shared_ptr<TextureManager>& manager, const std::string& name, int width,
                              int height, const TextureOptions& options);

// Headless: hands out ids and remembers what was uploaded, touching no GPU.
class NullTextureManager : public TextureManager {
public:
    TextureId create(const std::string& name, const Image& image, const TextureOptions&) override;
    void update(TextureId id, const Image& image) override;
    TextureId create_coverage(const std::string& name, int width, int height, const TextureOptions&) override;
    void update_coverage(TextureId id, int width, int first_row, int rows, const uint8_t* coverage) override;
    void release(TextureId id) override;
    int live() const { return live_; }
    int created() const { return created_; }
    int updates() const { return updates_; }
    // Bytes handed over by creations and updates so far.
    uint64_t uploaded_bytes() const { return uploaded_; }
    // The pixels a live RGBA texture holds, for tests that look at what was rasterised.
    const Image* image(TextureId id) const;
    // A live coverage texture's bytes, one a pixel.
    const std::vector<uint8_t>* coverage(TextureId id) const;

private:
    std::unordered_map<TextureId, Image> images_;
    std::unordered_map<TextureId, std::vector<uint8_t>> coverage_;
    TextureId next_ = 1;
    int live_ = 0, created_ = 0, updates_ = 0;
    uint64_t uploaded_ = 0;
};

}  // namespace ui
