// ImGui OpenGL 3 rendering with premultiplied colours and multisampling.
#include "platform/gl_renderer.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {

// ---- textures ------------------------------------------------------------------------------

namespace {

// Makes a texture with these options and leaves it bound; returns the binding to restore.
GLint begin_texture(GLuint& tex, const ui::TextureOptions& o) {
    GLint prev = 0;
    // The old binding is read before the new texture is bound; each caller binds it back once its
    // upload is done, so creating a texture in the middle of other drawing does not change what
    // that drawing samples.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    GLint filter = o.linear ? GL_LINEAR : GL_NEAREST;
    GLint wrap = o.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    // Only level 0 is ever uploaded. GL's default minifying filter expects mipmaps and would leave
    // the texture incomplete, so this must be set to a filter without them.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return prev;
}

}  // namespace

ui::TextureId GlTextures::create(const std::string&, const ui::Image& image, const ui::TextureOptions& o) {
    GLuint tex = 0;
    ++changes_;
    const GLint prev = begin_texture(tex, o);
    // RGBA rows are width * 4 bytes, so an alignment of 4 never adds padding; a row length of 0
    // means rows are exactly as long as the image is wide.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // An image without pixels still gets its storage, with undefined contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.empty() ? nullptr : image.rgba.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    return tex;
}

// Reserves storage without filling it: the pixels are undefined until update_coverage has written
// the rows.
ui::TextureId GlTextures::create_coverage(const std::string&, int width, int height, const ui::TextureOptions& o) {
    GLuint tex = 0;
    ++changes_;
    const GLint prev = begin_texture(tex, o);
    // One red byte a pixel, read by the shaders as (c, c, c, c): premultiplied white at that coverage.
    const GLint swizzle[] = {GL_RED, GL_RED, GL_RED, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    return tex;
}

// Replaces whole rows from the left edge. `coverage` points at the first replaced row, not at row
// 0 of the texture, and must hold width * rows bytes; the strip must lie inside the size given to
// create_coverage, or GL rejects the upload.
void GlTextures::update_coverage(ui::TextureId id, int width, int first_row, int rows, const uint8_t* coverage) {
    GLint prev = 0, alignment = 4;
    ++changes_;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(id));
    // At an alignment of 4, a row 5 pixels wide would be read as 8 bytes and each later row would
    // start 3 bytes further off.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of any width, packed
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, width, rows, GL_RED, GL_UNSIGNED_BYTE, coverage);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
}

// Specifies level 0 anew, so the image may differ in size from the one before. The id, filter and
// wrap mode stay, and so would the red swizzle of a coverage texture.
void GlTextures::update(ui::TextureId id, const ui::Image& image) {
    GLint prev = 0;
    ++changes_;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, GLuint(id));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.empty() ? nullptr : image.rgba.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
}

// Makes no GL call, since the calling thread may have no context: the id waits in the list until
// collect() deletes it.
void GlTextures::release(ui::TextureId id) {
    std::lock_guard<std::mutex> lock(mu_);
    released_.push_back(GLuint(id));
}

void GlTextures::collect() {
    std::vector<GLuint> ids;
    {
        // The list is swapped out under the lock and deleted after it, so a thread calling
        // release() never waits for the driver.
        std::lock_guard<std::mutex> lock(mu_);
        ids.swap(released_);
    }
    if (!ids.empty()) glDeleteTextures(GLsizei(ids.size()), ids.data());
}

// ---- renderer ------------------------------------------------------------------------------

static bool software_renderer() {
    // The name is null when GL cannot answer; that counts as a hardware renderer.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string_view n = name ? name : "";
    return n.find("llvmpipe") != n.npos || n.find("softpipe") != n.npos || n.find("swrast") != n.npos;
}

// Needs a current GL context and an ImGui context. `ready_` is set only at the end, so after a
// failure shutdown() does nothing.
kit::Status GlRenderer::init(int samples) {
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return kit::err("the OpenGL renderer could not start");
    // ImGui's renderer would make its own RGBA copy of the font atlas on its first frame and draw with it
    // until the next bake; the toolkit uploads the atlas itself (one byte a pixel). Its objects are made
    // now, over a one-pixel atlas, and that font texture dropped again.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* fonts = io.Fonts;
    const ImTextureID shown = fonts ? fonts->TexID : ImTextureID{};
    ImFontAtlas one;
    unsigned int white = 0xFFFFFFFFu;
    // With its pixels already set, the small atlas has no need to load and bake a font when the
    // backend asks for them.
    one.TexPixelsRGBA32 = &white;
    one.TexWidth = one.TexHeight = 1;
    // The backend finds its atlas through io.Fonts. The swap must be undone before `one` goes out
    // of scope, or io.Fonts would point at a dead object.
    io.Fonts = &one;
    const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    one.TexPixelsRGBA32 = nullptr;  // not the atlas's to free
    io.Fonts = fonts;
    if (fonts) fonts->SetTexID(shown);
    if (!made) {
        // The backend did start, and shutdown() would return early because `ready_` is still
        // false, so it is taken down here.
        ImGui_ImplOpenGL3_Shutdown();
        return kit::err("the OpenGL renderer could not start");
    }
    // A software renderer pays for every sample of every pixel, and the toolkit anti-aliases its own
    // shapes: there the frame is drawn without multisampling.
    software_ = software_renderer();
    samples_ = software_ ? 0 : samples;
    ready_ = true;
    return {};
}

// Needs the GL context current. Deletes the textures released so far, not those still in use; a
// second call returns at once.
void GlRenderer::shutdown() {
    if (!ready_) return;
    textures_->collect();
    if (msaa_fbo_) glDeleteFramebuffers(1, &msaa_fbo_);
    if (msaa_color_) glDeleteRenderbuffers(1, &msaa_color_);
    // Zeroed names make ensure_msaa create new objects if the renderer is started again.
    msaa_fbo_ = msaa_color_ = 0;
    ImGui_ImplOpenGL3_Shutdown();
    ready_ = false;
}

// Settles `samples_in_use_` for this frame, which render_all reads to choose its framebuffer. It
// may leave the multisampled framebuffer bound, so the caller binds its own choice afterwards.
void GlRenderer::ensure_msaa(int w, int h) {
    if (samples_ <= 1) {
        samples_in_use_ = 0;
        return;
    }
    if (msaa_fbo_ && w == msaa_w_ && h == msaa_h_) return;
    if (!msaa_fbo_) {
        glGenFramebuffers(1, &msaa_fbo_);
        glGenRenderbuffers(1, &msaa_color_);
    }
    GLint max_samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    // With 4 samples wanted and a driver limit of 2, n is 2 and is used; with a limit of 1 the
    // check below fails and multisampling is given up.
    int n = std::min(samples_, int(max_samples));
    glBindRenderbuffer(GL_RENDERBUFFER, msaa_color_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, n, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaa_color_);
    bool ok = n > 1 && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    samples_in_use_ = ok ? n : 0;
    if (!ok) samples_ = 0;  // render straight into the window from now on
    msaa_w_ = w;
    msaa_h_ = h;
}

void GlRenderer::set_premultiplied_blend() {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The source colour already carries its alpha, so it is added unscaled: half-covered white
    // (128, 128, 128, 128) over black gives 128, where a source factor of alpha would darken it to
    // 64.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

namespace {
// A frame that begins by filling the whole window with one opaque colour, before anything else is
// drawn, shows the same pixels when that colour is the clear instead: a software renderer then shades
// one full-window layer less. Finds such a first rectangle (four vertices, the font atlas's white
// pixel, an unclipped window-sized command); its six indices are then left out of that command.
struct Backdrop {
    // Points into the draw list's command buffer, so render() can shorten the command in place;
    // valid only while that buffer is not resized.
    ImDrawCmd* cmd;
    ImU32 colour;
};
std::optional<Backdrop> opaque_backdrop(ImDrawData* draw) {
    if (!draw || draw->CmdListsCount == 0) return std::nullopt;
    ImDrawList* list = draw->CmdLists[0];
    ImDrawCmd* cmd = nullptr;
    for (ImDrawCmd& c : list->CmdBuffer) {
        // Callbacks ahead of the rectangle are passed over. One that drew something would be
        // covered by the rectangle, yet would show once the colour became the clear.
        if (c.UserCallback) {
            if (c.UserCallback == ImDrawCallback_ResetRenderState) return std::nullopt;
            continue;  // the toolkit's render-state callbacks draw nothing
        }
        if (c.ElemCount == 0) continue;
        cmd = &c;
        break;
    }
    if (!cmd || cmd->ElemCount < 6 || cmd->GetTexID() != ImGui::GetIO().Fonts->TexID) return std::nullopt;
    const ImVec2 lo = draw->DisplayPos, hi{lo.x + draw->DisplaySize.x, lo.y + draw->DisplaySize.y};
    // ClipRect holds two corners (left, top, right, bottom), not a width and height.
    if (cmd->ClipRect.x > lo.x || cmd->ClipRect.y > lo.y || cmd->ClipRect.z < hi.x || cmd->ClipRect.w < hi.y)
        return std::nullopt;
    const ImDrawIdx* idx = list->IdxBuffer.Data + cmd->IdxOffset;
    // A command's indices count from its own VtxOffset, so both offsets are needed to reach the
    // right vertices.
    const ImDrawVert* vtx = list->VtxBuffer.Data + cmd->VtxOffset;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ImVec2 min{1e30f, 1e30f}, max{-1e30f, -1e30f};
    const ImU32 colour = vtx[idx[0]].col;
    // A translucent colour would have blended with the clear colour, so only full alpha can
    // replace it.
    if ((colour & IM_COL32_A_MASK) != IM_COL32_A_MASK) return std::nullopt;
    unsigned used = 0;  // the rectangle's four corners, by index
    for (int i = 0; i < 6; ++i) {
        const ImDrawVert& v = vtx[idx[i]];
        if (v.col != colour || v.uv.x != white.x || v.uv.y != white.y) return std::nullopt;
        min = ImVec2(std::min(min.x, v.pos.x), std::min(min.y, v.pos.y));
        max = ImVec2(std::max(max.x, v.pos.x), std::max(max.y, v.pos.y));
        // Keeps the shift below within 0 to 3, and requires the first index to be the lowest of
        // the four.
        if (idx[i] >= idx[0] + 4u || idx[i] < idx[0]) return std::nullopt;
        // Indices 10, 11, 12, 10, 12, 13 set bits 0, 1, 2, 0, 2, 3, which makes 0xF; a corner that
        // is never used leaves its bit clear.
        used |= 1u << (idx[i] - idx[0]);
    }
    // Two triangles over four corners of an axis-aligned box that holds the window.
    if (used != 0xF || min.x > lo.x || min.y > lo.y || max.x < hi.x || max.y < hi.y) return std::nullopt;
    // The bounds alone would accept a diamond whose box holds the window while its sides cut off
    // the window's corners, so each vertex must sit on a corner of the box.
    for (int i = 0; i < 4; ++i) {
        const ImVec2 p = vtx[idx[0] + i].pos;
        if ((p.x != min.x && p.x != max.x) || (p.y != min.y && p.y != max.y)) return std::nullopt;
    }
    return Backdrop{cmd, colour};
}
}  // namespace

void GlRenderer::render(ImDrawData* draw, ui::Color clear, int w, int h, GLuint target_fbo) {
    std::optional<Backdrop> backdrop = opaque_backdrop(draw);
    if (backdrop) {
        const ImU32 c = backdrop->colour;
        // The cast keeps the low byte after each shift. With red lowest, 0xFF302010 gives red
        // 0x10, green 0x20 and blue 0x30.
        clear = ui::Color{uint8_t(c >> IM_COL32_R_SHIFT), uint8_t(c >> IM_COL32_G_SHIFT),
                          uint8_t(c >> IM_COL32_B_SHIFT), 255};
        // Skips the rectangle's two triangles: a command of 306 indices at offset 0 becomes 300 at
        // offset 6. The backdrop's checks guarantee at least six.
        backdrop->cmd->IdxOffset += 6;
        backdrop->cmd->ElemCount -= 6;
    }
    render_all(draw, clear, w, h, target_fbo);
    if (backdrop) {  // the draw data may be drawn again
        backdrop->cmd->IdxOffset -= 6;
        backdrop->cmd->ElemCount += 6;
    }
}

void GlRenderer::render_all(ImDrawData* draw, ui::Color clear, int w, int h, GLuint target_fbo) {
    // Released textures are deleted before this frame is drawn, so its draw data must no longer
    // use them.
    textures_->collect();
    ImGui_ImplOpenGL3_NewFrame();
    ensure_msaa(w, h);
    GLuint fbo = samples_in_use_ > 1 ? msaa_fbo_ : target_fbo;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    // glClear obeys the scissor test; a box left enabled would limit the clear to its inside.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (draw) ImGui_ImplOpenGL3_RenderDrawData(draw);
    if (fbo != target_fbo) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_fbo);
        // The blit obeys the scissor test as well, and must reach the whole target.
        glDisable(GL_SCISSOR_TEST);
        // Resolves the samples into single pixels. A resolving blit cannot scale, so both
        // rectangles are the same size.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    }
}

// Expects a framebuffer without multisampling, as GL refuses to read pixels from a multisampled
// one; leaves `fbo` bound for reading.
ui::Image GlRenderer::read_pixels(GLuint fbo, int w, int h) {
    ui::Image img(w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Starting with size_t keeps the whole product out of int, where a large image could overflow.
    std::vector<uint8_t> raw(size_t(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // With h = 3, row 0 of the image comes from raw row 2 and row 2 from raw row 0.
    for (int y = 0; y < h; ++y)  // GL rows run bottom-up
        std::memcpy(&img.rgba[size_t(y) * w * 4], &raw[size_t(h - 1 - y) * w * 4], size_t(w) * 4);
    return img;
}

namespace {
// A snapshot of the GL state around a paint callback; the fields hold nothing useful until save()
// runs. Only what is listed comes back: for textures, the 2D binding and sampler of unit 0. A
// callback that changes anything else, such as another texture unit, must put it back itself.
struct SavedState {
    GLint program, vao, array_buffer, active_texture, texture, sampler, viewport[4], scissor_box[4];
    GLint draw_fbo, read_fbo, blend_src_rgb, blend_dst_rgb, blend_src_a, blend_dst_a, blend_eq_rgb, blend_eq_a;
    GLint polygon_mode[2], unpack_alignment, pack_alignment;
    GLfloat clear_color[4];
    GLboolean color_mask[4], depth_mask;
    GLboolean blend, cull, depth, stencil, scissor, primitive_restart;

    void save() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        // The active unit is read before switching to unit 0, because the texture and sampler
        // queries answer for the active unit. The callback therefore starts with unit 0 active.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_a);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_a);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_a);
        glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
        glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
        glGetBooleanv(GL_COLOR_WRITEMASK, color_mask);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
        blend = glIsEnabled(GL_BLEND);
        cull = glIsEnabled(GL_CULL_FACE);
        depth = glIsEnabled(GL_DEPTH_TEST);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        primitive_restart = glIsEnabled(GL_PRIMITIVE_RESTART);
    }
    static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
    void restore() const {
        glUseProgram(GLuint(program));
        glBindVertexArray(GLuint(vao));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glBindSampler(0, GLuint(sampler));
        // Comes after the unit 0 bindings, which would otherwise land on whichever unit was active
        // before.
        glActiveTexture(GLenum(active_texture));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
        glBlendEquationSeparate(GLenum(blend_eq_rgb), GLenum(blend_eq_a));
        glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_a), GLenum(blend_dst_a));
        // The core profile sets front and back together, so the first saved value stands for both.
        glPolygonMode(GL_FRONT_AND_BACK, GLenum(polygon_mode[0]));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
        glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
        glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
        glColorMask(color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
        glDepthMask(depth_mask);
        set(GL_BLEND, blend);
        set(GL_CULL_FACE, cull);
        set(GL_DEPTH_TEST, depth);
        set(GL_STENCIL_TEST, stencil);
        set(GL_SCISSOR_TEST, scissor);
        set(GL_PRIMITIVE_RESTART, primitive_restart);
    }
};
}  // namespace

void GlRenderer::run_callback(const ui::PaintCallbackInfo& info, const ui::PaintCallback& fn) {
    // An empty scissor box means nothing of the callback could show, so it is not run at all.
    if (!fn || info.scissor[2] <= 0 || info.scissor[3] <= 0) return;
    SavedState saved;
    saved.save();
    glViewport(info.viewport[0], info.viewport[1], info.viewport[2], info.viewport[3]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(info.scissor[0], info.scissor[1], info.scissor[2], info.scissor[3]);
    try {
        fn(info);
    } catch (...) {
        // A failing callback loses its drawing, not the frame.
    }
    // Also reached after a throw, since the catch above swallows it; the frame goes on with its
    // own state.
    saved.restore();
}

}  // namespace platform
