// OpenGL side of the window: ImGui's OpenGL 3 renderer with premultiplied blending, a 4-sample
// framebuffer resolved into the target, textures, paint callbacks with state restored, read-back.
#pragma once
#include <epoxy/gl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/result.hpp"
#include "ui/image.hpp"
#include "ui/painter.hpp"
#include "ui/textures.hpp"

struct ImDrawData;

namespace platform {

// Textures created and updated on the GL thread; releases from any thread are freed at the next frame.
class GlTextures : public ui::TextureManager {
public:
    ui::TextureId create(const std::string& name, const ui::Image& image, const ui::TextureOptions& options) override;
    void update(ui::TextureId id, const ui::Image& image) override;
    ui::TextureId create_coverage(const std::string& name, int width, int height,
                                  const ui::TextureOptions& options) override;
    void update_coverage(ui::TextureId id, int width, int first_row, int rows, const uint8_t* coverage) override;
    void release(ui::TextureId id) override;
    void collect();  // frees released textures; GL context current
    void forget_all() { std::lock_guard<std::mutex> lock(mu_); released_.clear(); }
    // Counts creations and updates: a texture's pixels can change under an unchanged draw list.
    uint64_t changes() const { return changes_; }

private:
    uint64_t changes_ = 0;  // GL thread only
    std::mutex mu_;
    std::vector<GLuint> released_;
};

class GlRenderer {
public:
    // `samples` for multisampling, none on a software renderer.
    kit::Status init(int samples);
    void shutdown();
    // Renders into `target_fbo` (the window's framebuffer), through the multisampled buffer when there is one.
    void render(ImDrawData* draw, ui::Color clear, int fb_width, int fb_height, GLuint target_fbo);
    // Reads the target framebuffer back: top row first, RGBA.
    ui::Image read_pixels(GLuint fbo, int width, int height);
    std::shared_ptr<GlTextures> textures() const { return textures_; }
    int samples() const { return samples_in_use_; }
    bool software() const { return software_; }

    // Premultiplied blending, set at the start of each layer and after each callback.
    static void set_premultiplied_blend();
    // Runs a paint callback with viewport and scissor set, and every piece of state it may touch restored.
    static void run_callback(const ui::PaintCallbackInfo& info, const ui::PaintCallback& fn);

private:
    void render_all(ImDrawData* draw, ui::Color clear, int fb_width, int fb_height, GLuint target_fbo);
    void ensure_msaa(int w, int h);
    std::shared_ptr<GlTextures> textures_ = std::make_shared<GlTextures>();
    bool software_ = false;
    int samples_ = 0, samples_in_use_ = 0;
    GLuint msaa_fbo_ = 0, msaa_color_ = 0;
    int msaa_w_ = 0, msaa_h_ = 0;
    bool ready_ = false;
};

}  // namespace platform
