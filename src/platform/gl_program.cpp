// Building and drawing the small GL programs of paint callbacks.
#include "platform/gl_program.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <string>

#include "platform/gl_renderer.hpp"

namespace platform::gl {
namespace {

// A shader's or a program's info log (glGetShaderiv/glGetShaderInfoLog or the program pair).
template <class GetIv, class GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log) {
    GLint n = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &n);
    // The reported length includes the closing NUL and is 0 for no log, so at least one byte is
    // kept to write into. The resize below drops the NUL: for "bad" the length is 4 and got is 3.
    std::string log(size_t(std::max(n, 1)), '\0');
    GLsizei got = 0;
    get_log(object, GLsizei(log.size()), &got, log.data());
    log.resize(size_t(std::max(got, 0)));
    return log;
}

// Compiles one stage and attaches it; the program keeps it alive after the shader is deleted.
kit::Status attach(GLuint program, GLenum kind, std::string_view source) {
    GLuint shader = glCreateShader(kind);
    if (!shader) return kit::err(kNoShader);
    const char* text = source.data();
    GLint len = GLint(source.size());
    // The length is passed because a string_view need not end in a NUL.
    glShaderSource(shader, 1, &text, &len);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The log is lost with the shader, so it is read before the delete.
        std::string log = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(shader);
        return kit::err(log);
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);
    return {};
}

}  // namespace

// Needs a current GL context, as everything here does. A failure at any step deletes what was made
// and returns the driver's log or the fixed error text.
kit::Result<Program> build(std::string_view vertex_source, std::string_view fragment_source) {
    GLuint program = glCreateProgram();
    if (!program) return kit::err(kNoProgram);
    for (auto [kind, source] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex_source}, {GL_FRAGMENT_SHADER, fragment_source}}) {
        if (auto st = attach(program, kind, source); !st.ok()) {
            // Deleting the program also frees a vertex shader already attached to it, since attach
            // has marked that one for deletion.
            glDeleteProgram(program);
            return kit::err(st.error());
        }
    }
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = info_log(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        return kit::err(log);
    }
    Program out;
    out.program = program;
    // The array stays empty, but a core profile context refuses to draw without one bound.
    glGenVertexArrays(1, &out.vertex_array);
    return out;
}

// GL answers -1 for a name the program lacks and also for a uniform the linker removed as unused.
// Both become nullopt, which the setters skip, so a shader may leave out uniforms that its caller
// sets.
std::optional<int> uniform(const Program& program, const char* name) {
    GLint at = glGetUniformLocation(program.program, name);
    if (at < 0) return std::nullopt;
    return int(at);
}

// The setters write to the program in use, so they belong inside the set_uniforms callback of the
// draw functions, which run it after glUseProgram.
void set_float(std::optional<int> location, float value) {
    if (location) glUniform1f(*location, value);
}

void set_vec2(std::optional<int> location, float x, float y) {
    if (location) glUniform2f(*location, x, y);
}

void set_int(std::optional<int> location, int value) {
    if (location) glUniform1i(*location, value);
}

// Draws three vertices with no buffers, so the vertex shader has to work out their positions
// itself. A nonzero texture is bound to unit 0, where a sampler left at its default value finds
// it. Afterwards the bindings are 0, not what they were before, and the blend mode stays set.
void draw_covering_triangle(const Program& program, const std::function<void()>& set_uniforms, unsigned texture) {
    glUseProgram(program.program);
    glBindVertexArray(program.vertex_array);
    if (texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    if (set_uniforms) set_uniforms();
    GlRenderer::set_premultiplied_blend();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (texture) glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// The rectangle is x, y, width and height in the framebuffer's pixels, counted from the lower
// left. It replaces the current scissor box instead of being cut to it, and the old box and switch
// are put back afterwards.
void draw_covering_triangle_within(const Program& program, const int rect[4],
                                   const std::function<void()>& set_uniforms) {
    if (rect[2] <= 0 || rect[3] <= 0) return;
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean scissoring = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect[0], rect[1], rect[2], rect[3]);
    draw_covering_triangle(program, set_uniforms);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissoring) glDisable(GL_SCISSOR_TEST);
}

bool ensure_target(Target& target, int width, int height) {
    // After a failure the stored size is 0, so a later call for a real size does not stop here but
    // tries again with the same texture and framebuffer names.
    if (target.framebuffer && target.width == width && target.height == height) return true;
    if (!target.texture) glGenTextures(1, &target.texture);
    if (!target.framebuffer) glGenFramebuffers(1, &target.framebuffer);
    // This may run in the middle of a frame, so the bindings it disturbs are noted and restored.
    GLint prev_tex = 0, prev_fb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fb);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A null pointer reserves storage with undefined contents, so whoever draws into a new or
    // resized target has to cover or clear it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    const bool ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prev_fb));
    glBindTexture(GL_TEXTURE_2D, GLuint(prev_tex));
    target.width = ok ? width : 0;
    target.height = ok ? height : 0;
    return ok;
}

// The target must have come through ensure_target successfully; otherwise its size is 0 and
// nothing would be visible.
void draw_into(const Target& target, const std::function<void()>& draw) {
    GLint prev_fb = 0, viewport[4], scissor[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fb);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    const GLboolean scissoring = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    // The caller's scissor box is in its own framebuffer's coordinates and would cut the drawing
    // at the wrong place here.
    glDisable(GL_SCISSOR_TEST);
    if (draw) draw();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prev_fb));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (scissoring) glEnable(GL_SCISSOR_TEST);
}

}  // namespace platform::gl
