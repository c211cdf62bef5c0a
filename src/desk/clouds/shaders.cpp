// The sky's shaders (GLSL 3.30 core): one triangle covering the viewport; the sky, sun, high streaks
// and the drifting cloud layers kept clear across the middle, drawn into a small picture pass by pass;
// and the pass that scales that picture over the page, clipped to its rounded frame and faded.
#include "desk/clouds/clouds.hpp"

namespace desk::clouds {
namespace {

// The three corners come from gl_VertexID alone, so no vertex attributes are read: ids 0, 1 and 2
// give p = (0,0), (2,0) and (0,2), which land at (-1,-1), (3,-1) and (-1,3) in clip space. The
// parts beyond 1 are clipped, leaving uv running from 0 to 1 over the viewport with y upwards.
// Both the sky and the composite program are built with this source, so their fragment shaders
// must keep taking uv as input.
const char* const kVertex = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Several numbers here are repeated in clouds.cpp and must change together: the pass values, the
// streaks' lower edge 0.55, and the middle's 0.18, 0.34, 0.62 and 0.76, from which draw() picks
// the rows to shade. The cut-off e < -0.35 in density() is the 1.35 radii of layer_reach(): with a
// vertical radius of 0.20 a cloud ends 0.27 above its centre but 0.1134 below. Colours leave
// multiplied by their alpha, as the blending must expect. The clear-middle pass recomputes the
// same clear_sky() as the sky pass, so where m is 1 it matches the first pass and those rows can
// be skipped.
const char* const kFragment = R"(#version 330 core
in vec2 uv;
out vec4 frag;
uniform vec2 u_res;
uniform float u_time;
// Which part of the picture this draw adds: the sky, sun and streaks; one cloud layer over them,
// blended; or the clear middle mixed back over the clouds, blended.
uniform int u_pass;
uniform bool u_streaks;  // off for rows below the streaks' band
uniform vec2 u_centre;
uniform vec2 u_radii;
uniform float u_seed;
uniform float u_distance;

const int PASS_SKY = -1;
const int PASS_LAYER = 0;
const int PASS_CLEAR_MIDDLE = 1;

const vec3 CLOUD = vec3(0.984, 0.973, 0.949);
const vec3 SKY_TOP = vec3(0.220, 0.463, 0.729);
const vec3 SKY_BOTTOM = vec3(0.549, 0.749, 0.910);
const vec3 SUN = vec3(1.0, 0.95, 0.82);
const mat2 R = mat2(0.8, 0.6, -0.6, 0.8);  // columns: R(x, y) = (0.8x - 0.6y, 0.6x + 0.8y)

float hash(vec2 v) { return fract(sin(dot(v, vec2(41.31, 289.17))) * 26737.367); }

float noise(vec2 v) {
    vec2 i = floor(v);
    vec2 f = fract(v);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 v) {
    float sum = 0.0;
    float a = 0.5;
    for (int k = 0; k < 4; ++k) {
        sum += a * noise(v);
        v = R * v * 2.03 + 19.19;
        a *= 0.5;
    }
    return sum;
}

float billow(vec2 v) {
    float sum = 0.0;
    float a = 0.5;
    for (int k = 0; k < 5; ++k) {
        sum += a * (1.0 - abs(2.0 * noise(v) - 1.0));
        v = R * v * 2.11 + 13.37;
        a *= 0.5;
    }
    return sum;
}

// Flat-bottomed envelope roughened by warped billows; 0 well outside the layer's radii.
float density(vec2 p, vec2 centre, vec2 radii, float seed, float t) {
    vec2 q = p - centre;
    float ry = q.y > 0.0 ? radii.y : 0.42 * radii.y;
    float e = 1.0 - length(vec2(q.x / radii.x, q.y / ry));
    if (e < -0.35) return 0.0;
    vec2 v = q * (2.4 / radii.x) + seed;
    v += 0.6 * vec2(fbm(1.4 * v + 0.04 * t), fbm(1.4 * v + 7.7 - 0.03 * t));
    return e + (billow(1.6 * v) - 0.62) * 0.62;
}

vec3 clear_sky(vec2 p, vec3 sky, float aspect, float t) {
    vec3 colour = sky;
    colour = mix(colour, 1.06 * SKY_BOTTOM, (1.0 - smoothstep(0.0, 0.35, uv.y)) * 0.5);

    float sd_sun = distance(p, vec2(0.78 * aspect, 0.92));
    colour += SUN * exp(-5.0 * sd_sun * sd_sun) * 0.28;

    float band = smoothstep(0.55, 0.8, uv.y) * (1.0 - smoothstep(0.9, 1.0, uv.y));
    if (u_streaks && band > 0.01) {
        float w = smoothstep(0.52, 0.78, fbm(vec2(1.6 * p.x - 0.006 * t, 12.0 * p.y))) * band;
        colour = mix(colour, 0.98 * CLOUD, 0.35 * w);
    }
    return colour;
}

void main() {
    float aspect = u_res.x / u_res.y;
    vec2 p = vec2(uv.x * aspect, uv.y);
    float t = u_time;
    vec3 sky = mix(SKY_BOTTOM, SKY_TOP, uv.y);

    if (u_pass == PASS_SKY) {
        frag = vec4(clear_sky(p, sky, aspect, t), 1.0);
    } else if (u_pass == PASS_CLEAR_MIDDLE) {
        // Across the middle the clouds are mixed away (clouds only along the top and bottom).
        float m = smoothstep(0.18, 0.34, uv.y) * (1.0 - smoothstep(0.62, 0.76, uv.y));
        frag = vec4(clear_sky(p, sky, aspect, t) * m, m);
    } else {
        // A software renderer shades every branch of a block, so each layer is drawn only over the
        // rectangle its envelope can reach.
        float d = density(p, u_centre, u_radii, u_seed, t);
        if (d < 0.02) {
            frag = vec4(0.0);
            return;
        }
        float above = density(p + vec2(0.0, 0.55 * u_radii.y), u_centre, u_radii, u_seed, t);
        float o = clamp((above - d) * 1.1 + 0.55 * d, 0.0, 1.0);
        vec3 cloud = mix(1.04 * CLOUD, mix(0.6 * CLOUD, sky, 0.38), 0.85 * o);
        float alpha = smoothstep(0.02, 0.38, d);
        cloud += smoothstep(0.02, 0.14, d) * (1.0 - smoothstep(0.14, 0.40, d)) * 0.10;
        cloud = mix(cloud, sky, 0.35 * u_distance);
        alpha *= mix(1.0, 0.8, u_distance);
        frag = vec4(cloud * alpha, alpha);
    }
}
)";

// The sky's picture, drawn small, scaled up over the page, clipped to its rounded frame and faded.
const char* const kComposite = R"(#version 330 core
in vec2 uv;
out vec4 frag;
uniform sampler2D u_sky;
uniform vec2 u_res;
uniform float u_fade;
uniform float u_radius;

const float PAGE_GREY = 0.16;

void main() {
    vec3 colour = texture(u_sky, uv).rgb;

    vec2 q = uv * u_res;
    vec2 halfway = u_res * 0.5;
    vec2 k = abs(q - halfway) - (halfway - u_radius);
    float sd = length(max(k, 0.0)) + min(max(k.x, k.y), 0.0) - u_radius;

    colour = mix(vec3(PAGE_GREY), colour, smoothstep(0.0, 0.85, u_fade));
    float a = clamp(0.5 - sd, 0.0, 1.0) * smoothstep(0.0, 1.0, 1.25 * u_fade);
    frag = vec4(colour * a, a);
}
)";

}  // namespace

// Serves both as the default sources of a Clouds and as the fallback in build(), which takes the
// composite from here when a caller's own is empty. That fallback runs on the rendering side with
// the slot's lock held, so this must not take that lock.
const Shaders& sky_shaders() {
    // Built on the first call, once even if threads race to it. The initialisers match the fields
    // of Shaders by position (vertex, fragment, composite); all are strings, so a swapped order
    // would still compile and only show as a failed build.
    static const Shaders shaders{kVertex, kFragment, kComposite};
    // The reference stays valid until the program's static objects are destroyed, so callers need
    // no copy to keep using it.
    return shaders;
}

}  // namespace desk::clouds
