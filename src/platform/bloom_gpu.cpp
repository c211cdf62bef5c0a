// The intro's shaders and passes: a reduction to one fifth, the raster plus its enlarged glow, a second
// reduction to about one eighteenth, and the premultiplied present over the window.
#include "platform/bloom_gpu.hpp"

#include <epoxy/gl.h>

namespace platform::bloom_gpu {

namespace {

// Adds a glow to a raster of fixed size on the GPU and blends the result over the window.
// prepare() makes every GL object once; draw() then uploads the staging bytes, runs three
// off-screen passes and presents; release() deletes the objects. One program serves all the steps,
// with its `mode` uniform choosing the branch. draw() and release() lock the shared state
// themselves, so a caller must not hold `mu` when calling them.
constexpr int kWidth = 960, kHeight = 760;
// The first target is 960 / 5 by 760 / 5. The last shrinks by about 18.1 each way; such a span,
// starting inside a texel, can touch 20 of them, which is just what the shader's 20 by 20 loop
// covers. A reduction beyond 19 could lose texels at the edge.
constexpr int kSizes[3][2] = {{192, 152}, {960, 760}, {53, 42}};

// One triangle covering the viewport from the vertex index alone.
constexpr const char* kVertex = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// mode 0: area reduction; mode 1: source plus bilinear glow; mode 2: present, premultiplied.
constexpr const char* kFragment = R"(#version 330 core
in vec2 uv;
out vec4 colour;
uniform sampler2D source_tex;
uniform sampler2D bloom_tex;
uniform vec2 output_size;
uniform int mode;
uniform float opacity;

vec3 q8(vec3 v) { return floor(v * 255.0 + 0.0001) / 255.0; }

void main() {
    if (mode == 0) {
        ivec2 size = textureSize(source_tex, 0);
        vec2 ratio = vec2(size) / output_size;
        vec2 lo = floor(gl_FragCoord.xy) * ratio;
        vec2 hi = lo + ratio;
        ivec2 first = ivec2(floor(lo));
        vec3 sum = vec3(0.0);
        for (int j = 0; j < 20; ++j) {
            for (int i = 0; i < 20; ++i) {
                vec2 t = vec2(first + ivec2(i, j));
                vec2 overlap = min(hi, t + 1.0) - max(lo, t);
                if (overlap.x <= 0.0 || overlap.y <= 0.0) continue;
                ivec2 at = clamp(first + ivec2(i, j), ivec2(0), size - 1);
                sum += texelFetch(source_tex, at, 0).rgb * overlap.x * overlap.y;
            }
        }
        colour = vec4(q8(sum / (ratio.x * ratio.y)), 1.0);
    } else if (mode == 1) {
        vec3 base = texelFetch(source_tex, ivec2(gl_FragCoord.xy), 0).rgb;
        vec3 glow = q8(texture(bloom_tex, uv).rgb);
        colour = vec4(min(base + glow, vec3(1.0)), 1.0);
    } else {
        vec2 at = vec2(uv.x, 1.0 - uv.y);
        vec3 c = min(texture(source_tex, at).rgb + texture(bloom_tex, at).rgb, vec3(1.0));
        colour = vec4(c * opacity, max(c.r, max(c.g, c.b)) * opacity);
    }
}
)";

// Clearing the handles makes a second call do nothing, and a half-made target can be freed too.
void free_target(Target& t) {
    if (t.texture) glDeleteTextures(1, &t.texture);
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    t = {};
}

// Draws one off-screen step into `into`, reading unit0 and unit1. It relies on draw() having bound
// the program and vertex array. `into` must not be one of the textures read, since GL leaves the
// result of such a loop undefined.
void pass(GpuBloom& g, const Target& into, unsigned unit0, unsigned unit1, int mode) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, into.framebuffer);
    glViewport(0, 0, into.width, into.height);
    if (g.output_size) glUniform2f(*g.output_size, float(into.width), float(into.height));
    if (g.mode) glUniform1i(*g.mode, mode);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, unit0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, unit1);
    // No vertex buffer is read: indices 0, 1 and 2 become the corners (-1, -1), (3, -1) and (-1,
    // 3), a triangle that covers the whole viewport.
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace

const Shaders& shaders() {
    static const Shaders s{kVertex, kFragment};
    return s;
}

// The caller owns the texture, which is left bound to the active unit.
kit::Result<unsigned> texture(int width, int height) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) return kit::err(kNoTexture);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only reserves storage: the texels are undefined until an upload or a pass fills them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return unsigned(tex);
}

// On success the new framebuffer stays bound, so the caller has to restore its own.
kit::Result<Target> target(int width, int height) {
    auto tex = texture(width, height);
    if (!tex) return kit::err(tex.error());
    Target t;
    t.texture = *tex;
    t.width = width, t.height = height;
    glGenFramebuffers(1, &t.framebuffer);
    if (!t.framebuffer) {
        free_target(t);
        return kit::err(kNoFramebuffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        free_target(t);
        return kit::err(kIncomplete);
    }
    return t;
}

kit::Result<std::shared_ptr<GpuBloom>> prepare(std::string_view vertex, std::string_view fragment, size_t staging_bytes) {
    GLint previous_fb = 0;
    // The caller may be drawing into a framebuffer other than 0, and target() changes the binding.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fb);
    auto g = std::make_shared<GpuBloom>();
    auto program = gl::build(vertex, fragment);
    if (!program) return kit::err(program.error());
    g->program = *program;
    // Puts back the caller's framebuffer and frees what exists so far. Handles still at zero are
    // skipped, so it works after any step.
    auto fail = [&](const std::string& why) -> kit::Result<std::shared_ptr<GpuBloom>> {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_fb));
        release(*g);
        return kit::err(why);
    };
    auto src = texture(kWidth, kHeight);
    if (!src) return fail(src.error());
    g->source = *src;
    for (int i = 0; i < 3; ++i) {
        auto t = target(kSizes[i][0], kSizes[i][1]);
        if (!t) return fail(t.error());
        // Stored at once, so that a failure on a later target frees this one as well.
        g->targets[i] = *t;
    }
    g->mode = gl::uniform(g->program, "mode");
    g->output_size = gl::uniform(g->program, "output_size");
    g->opacity = gl::uniform(g->program, "opacity");
    // Sampler units belong to the program and can only be set while it is in use. They never
    // change: 0 and 1 match the units pass() binds.
    glUseProgram(g->program.program);
    if (auto at = gl::uniform(g->program, "source_tex")) glUniform1i(*at, 0);
    if (auto at = gl::uniform(g->program, "bloom_tex")) glUniform1i(*at, 1);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_fb));
    glBindTexture(GL_TEXTURE_2D, 0);
    g->staging.assign(staging_bytes, 0);
    return g;
}

// Holds the lock from upload to present, so code that fills `staging` under the same lock waits
// and a half-written raster is not uploaded.
void draw(GpuBloom& g, const ui::PaintCallbackInfo& info, float opacity) {
    std::lock_guard<std::mutex> lock(g.mu);
    // Returns after release(), or when staging holds fewer than 960 * 760 * 4 = 2,918,400 bytes,
    // the amount the upload reads.
    if (!g.program.program || g.staging.size() < size_t(kWidth) * kHeight * 4) return;
    GLint saved_fb = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_fb);
    GLint scissor[4];
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    // The window's scissor box would cut the off-screen passes, and blending would mix them with
    // the previous frame's contents.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindVertexArray(g.program.vertex_array);
    glUseProgram(g.program.program);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.source);
    // Unpack settings are shared context state; a row length left by other code would skew the
    // raster.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, g.staging.data());

    // Each step reads the one before. Mode 0 averages areas, here 5 by 5 texels into one; mode 1
    // adds that, enlarged, to the raster; the last reduces the sum, so the wide glow already
    // contains the narrow one.
    pass(g, g.targets[0], g.source, g.source, 0);
    pass(g, g.targets[1], g.source, g.targets[0].texture, 1);
    pass(g, g.targets[2], g.targets[1].texture, g.targets[1].texture, 0);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saved_fb));
    glViewport(info.viewport[0], info.viewport[1], info.viewport[2], info.viewport[3]);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (scissor_on) glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The shader's colour is already multiplied by its alpha, which is the brightest channel times
    // opacity. At opacity 0.5, (0.8, 0.4, 0.2) becomes (0.4, 0.2, 0.1) with alpha 0.4, so 60% of
    // the window stays. Black has alpha 0 and leaves the window as it was.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (g.opacity) glUniform1f(*g.opacity, opacity);
    if (g.output_size) glUniform2f(*g.output_size, float(info.viewport[2]), float(info.viewport[3]));
    // Mode 2 flips vertically: the first staging row lies at texture coordinate 0 and has to
    // appear at the top.
    if (g.mode) glUniform1i(*g.mode, 2);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.targets[1].texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, g.targets[2].texture);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// Zeroes each handle, so a repeated call deletes nothing and a later draw() returns at its first
// check.
void release(GpuBloom& g) {
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.program.program) glDeleteProgram(g.program.program);
    if (g.program.vertex_array) glDeleteVertexArrays(1, &g.program.vertex_array);
    g.program = {};
    if (g.source) glDeleteTextures(1, &g.source);
    g.source = 0;
    for (auto& t : g.targets) free_target(t);
}

}  // namespace platform::bloom_gpu
