// Small OpenGL programs that paint callbacks draw with: a program built from two shader sources
// with an empty vertex array, uniforms looked up by name, and one triangle covering the viewport.
// Every function needs the GL context current (inside a paint callback).
#pragma once
#include <functional>
#include <optional>
#include <string_view>

#include "kit/result.hpp"

namespace platform::gl {

struct Program {
    unsigned program = 0;
    unsigned vertex_array = 0;
};

// A picture drawn off screen: an RGBA texture (linear filtering, clamped) behind a framebuffer.
struct Target {
    unsigned framebuffer = 0;
    unsigned texture = 0;
    int width = 0, height = 0;
};

inline constexpr const char* kNoProgram = "Unable to create Program object";
inline constexpr const char* kNoShader = "Unable to create Shader object";

// Compiles and links; a failed compile or link gives the info log as the error and frees what was made.
kit::Result<Program> build(std::string_view vertex_source, std::string_view fragment_source);
std::optional<int> uniform(const Program& program, const char* name);
// Each setter skips a missing location.
void set_float(std::optional<int> location, float value);
void set_vec2(std::optional<int> location, float x, float y);
void set_int(std::optional<int> location, int value);
// Uses the program, lets `set_uniforms` run, blends premultiplied and draws three vertices; `texture`,
// when not 0, is bound to unit 0 meanwhile.
void draw_covering_triangle(const Program& program, const std::function<void()>& set_uniforms,
                            unsigned texture = 0);
// The same, shading only the pixels inside x, y, width, height (origin bottom-left); the scissor state
// is restored afterwards.
void draw_covering_triangle_within(const Program& program, const int rect[4],
                                   const std::function<void()>& set_uniforms);
// Makes the target, or remakes it at another size; false when it cannot be drawn into.
bool ensure_target(Target& target, int width, int height);
// Runs `draw` with the target bound over its whole size (no scissor), then binds back the framebuffer,
// viewport and scissor that were in use.
void draw_into(const Target& target, const std::function<void()>& draw);

}  // namespace platform::gl
