// The intro's GPU path: the glow and the final compositing of the 960 x 760 character raster in
// OpenGL shaders, drawn from a paint callback. Set-up, drawing and release need the GL context current.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"
#include "platform/gl_program.hpp"
#include "ui/painter.hpp"

namespace platform::bloom_gpu {

inline constexpr const char* kNoTexture = "Unable to create Texture object";
inline constexpr const char* kNoFramebuffer = "Unable to create Framebuffer object";
inline constexpr const char* kIncomplete = "ASCII bloom framebuffer is incomplete";

struct Target {
    unsigned texture = 0, framebuffer = 0;
    int width = 0, height = 0;
};

// Shared by the interface code (which fills `staging`) and the paint callback, behind `mu`.
struct GpuBloom {
    std::mutex mu;
    std::vector<uint8_t> staging;
    gl::Program program;
    unsigned source = 0;      // 960 x 760
    Target targets[3];        // 192 x 152, 960 x 760, 53 x 42
    std::optional<int> mode, output_size, opacity;
};

struct Shaders {
    std::string vertex, fragment;
};
const Shaders& shaders();

// An RGBA8 texture with linear filtering and clamped edges.
kit::Result<unsigned> texture(int width, int height);
// A texture as above as the only colour attachment of a new framebuffer.
kit::Result<Target> target(int width, int height);
// Builds the program, the source texture and the three targets, with a staging buffer of that size.
kit::Result<std::shared_ptr<GpuBloom>> prepare(std::string_view vertex, std::string_view fragment, size_t staging_bytes);
// The paint callback's work: uploads the staging raster, runs the three passes and presents at `opacity`.
void draw(GpuBloom& gpu, const ui::PaintCallbackInfo& info, float opacity);
// Deletes the program, the vertex array, the source texture and each target's texture and framebuffer.
void release(GpuBloom& gpu);

}  // namespace platform::bloom_gpu
