// platform/gles_upscaler.cpp: enlarges a presented frame on the GPU in a private
// OpenGL ES 2 context on a 1 x 1 pbuffer: an edge-adaptive upsampling pass
// (EASU) and a contrast-adaptive sharpening pass (RCAS), read back into
// memory for the native-window present. Every decline or failure answers
// false and the CPU scaler draws the frame instead.
#include "platform/gles_upscaler.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kz3 {
namespace {

// Each corner of the unit square picks between the rectangle's two corners: with (-1, -1, 1, 1),
// corner (1, 0) lands on (1, -1) and the quad fills the viewport.
const char* const kVertexSource =
    "attribute vec2 aUnit;\n"
    "uniform vec4 uNdcRect;\n"
    "void main() { gl_Position = vec4(mix(uNdcRect.xy, uNdcRect.zw, aUnit), 0.0, 1.0); }\n";

const char* const kEasuSource = R"GLSL(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D uTex;
uniform vec2 uTexSize;
uniform vec4 uSrcRect;
uniform vec2 uOutSize;
uniform float uSwizzle;

vec3 fetch(vec2 p) {
  p = clamp(p, vec2(0.0), uSrcRect.zw - 1.0);
  vec4 c = texture2D(uTex, (uSrcRect.xy + p + 0.5) / uTexSize);
  return uSwizzle > 0.5 ? c.bgr : c.rgb;
}

float luma(vec3 c) { return 0.5 * c.b + (0.5 * c.r + c.g); }

void corner(inout vec2 dir, inout float len, float w,
            float lA, float lB, float lC, float lD, float lE) {
  float dirX = lD - lB;
  float lenX = clamp(abs(dirX) / max(max(abs(lD - lC), abs(lC - lB)), 1.0 / 65536.0), 0.0, 1.0);
  lenX *= lenX;
  float dirY = lE - lA;
  float lenY = clamp(abs(dirY) / max(max(abs(lE - lC), abs(lC - lA)), 1.0 / 65536.0), 0.0, 1.0);
  lenY *= lenY;
  dir += vec2(dirX, dirY) * w;
  len += (lenX + lenY) * w;
}

void tap(inout vec3 acc, inout float wsum, vec2 d, vec2 dir, vec2 len2,
         float lob, float clp, vec3 c) {
  vec2 v = vec2(d.x * dir.x + d.y * dir.y, -d.x * dir.y + d.y * dir.x) * len2;
  float d2 = min(dot(v, v), clp);
  float wB = 2.0 / 5.0 * d2 - 1.0;
  float wA = lob * d2 - 1.0;
  wB *= wB;
  wA *= wA;
  float w = (25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0)) * wA;
  acc += c * w;
  wsum += w;
}

void main() {
  vec2 pp = (floor(gl_FragCoord.xy) + 0.5) * (uSrcRect.zw / uOutSize) - 0.5;
  vec2 o = floor(pp);
  pp -= o;
  vec3 b = fetch(o + vec2(0.0, -1.0));
  vec3 c = fetch(o + vec2(1.0, -1.0));
  vec3 e = fetch(o + vec2(-1.0, 0.0));
  vec3 f = fetch(o);
  vec3 g = fetch(o + vec2(1.0, 0.0));
  vec3 h = fetch(o + vec2(2.0, 0.0));
  vec3 i = fetch(o + vec2(-1.0, 1.0));
  vec3 j = fetch(o + vec2(0.0, 1.0));
  vec3 k = fetch(o + vec2(1.0, 1.0));
  vec3 l = fetch(o + vec2(2.0, 1.0));
  vec3 n = fetch(o + vec2(0.0, 2.0));
  vec3 m = fetch(o + vec2(1.0, 2.0));
  float bL = luma(b), cL = luma(c), eL = luma(e), fL = luma(f), gL = luma(g);
  float hL = luma(h), iL = luma(i), jL = luma(j), kL = luma(k), lL = luma(l);
  float nL = luma(n), mL = luma(m);

  vec2 dir = vec2(0.0);
  float len = 0.0;
  corner(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bL, eL, fL, gL, jL);
  corner(dir, len, pp.x * (1.0 - pp.y), cL, fL, gL, hL, kL);
  corner(dir, len, (1.0 - pp.x) * pp.y, fL, iL, jL, kL, nL);
  corner(dir, len, pp.x * pp.y, gL, jL, kL, lL, mL);

  float r = dir.x * dir.x + dir.y * dir.y;
  if (r < 1.0 / 32768.0) {
    dir = vec2(1.0, 0.0);
  } else {
    dir /= sqrt(r);
  }
  len = len * 0.5;
  len *= len;
  float stretch = (dir.x * dir.x + dir.y * dir.y) / max(abs(dir.x), abs(dir.y));
  vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  float clp = 1.0 / lob;

  vec3 acc = vec3(0.0);
  float wsum = 0.0;
  tap(acc, wsum, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, b);
  tap(acc, wsum, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, c);
  tap(acc, wsum, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, e);
  tap(acc, wsum, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  tap(acc, wsum, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  tap(acc, wsum, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, h);
  tap(acc, wsum, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, i);
  tap(acc, wsum, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  tap(acc, wsum, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
  tap(acc, wsum, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, l);
  tap(acc, wsum, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, n);
  tap(acc, wsum, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, m);

  vec3 mn = min(min(f, g), min(j, k));
  vec3 mx = max(max(f, g), max(j, k));
  gl_FragColor = vec4(clamp(acc / wsum, mn, mx), 1.0);
}
)GLSL";

const char* const kRcasSource = R"GLSL(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D uTex;
uniform vec4 uDstRect;
uniform float uFlip;
uniform float uSharpness;

vec3 fetch(vec2 p) {
  p = clamp(p, vec2(0.0), uDstRect.zw - 1.0);
  return texture2D(uTex, (p + 0.5) / uDstRect.zw).rgb;
}

float luma(vec3 c) { return 0.5 * c.b + (0.5 * c.r + c.g); }

void main() {
  vec2 q = floor(gl_FragCoord.xy) - uDstRect.xy;
  if (uFlip > 0.5) q.y = uDstRect.w - 1.0 - q.y;
  vec3 b = fetch(q + vec2(0.0, -1.0));
  vec3 d = fetch(q + vec2(-1.0, 0.0));
  vec3 e = fetch(q);
  vec3 f = fetch(q + vec2(1.0, 0.0));
  vec3 h = fetch(q + vec2(0.0, 1.0));
  float bL = luma(b), dL = luma(d), eL = luma(e), fL = luma(f), hL = luma(h);
  float nz = 0.25 * (bL + dL + fL + hL) - eL;
  float range = max(max(max(bL, dL), max(eL, fL)), hL) - min(min(min(bL, dL), min(eL, fL)), hL);
  nz = clamp(abs(nz) / max(range, 1.0 / 65536.0), 0.0, 1.0);
  nz = -0.5 * nz + 1.0;
  vec3 mn4 = min(min(b, d), min(f, h));
  vec3 mx4 = max(max(b, d), max(f, h));
  vec3 hitMin = min(mn4, e) / max(4.0 * mx4, vec3(1.0 / 65536.0));
  vec3 hitMax = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-1.0 / 65536.0));
  vec3 lobeRGB = max(-hitMin, hitMax);
  float lobe = max(-(0.25 - 1.0 / 16.0), min(max(max(lobeRGB.r, lobeRGB.g), lobeRGB.b), 0.0))
               * uSharpness * nz;
  vec3 c = clamp((lobe * (b + d + h + f) + e) / (4.0 * lobe + 1.0), 0.0, 1.0);
  gl_FragColor = vec4(c, 1.0);
}
)GLSL";

EGLDisplay as_display(void* p) { return static_cast<EGLDisplay>(p); }

// The default display, initialised. Hosts without Android have no default
// display when headless, so Mesa's surfaceless platform is tried after it.
void* open_default_display() {
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
#ifndef __ANDROID__
  // Asked without a display, EGL lists its client extensions, or returns null where it does not
  // support that query.
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!ext || !std::strstr(ext, "EGL_MESA_platform_surfaceless")) return nullptr;
  using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLint*);
  // An extension function has to be looked up at run time; linking against it would tie the
  // program to libraries that export it.
  auto get = reinterpret_cast<GetPlatformDisplay>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get) return nullptr;
  constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;
  d = get(kPlatformSurfacelessMesa, EGL_DEFAULT_DISPLAY, nullptr);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
#endif
  return nullptr;
}

// Only zeroes the names, with no GL deletes: the objects belong to the context and go with it. Its
// callers run destroy_context first. With the programs cleared, the next context builds its own
// shaders.
void forget_gl(GlesState& g) {
  g.source_texture = 0;
  g.source_width = g.source_height = 0;
  g.readback_texture = 0;
  g.readback_framebuffer = 0;
  g.readback_width = g.readback_height = 0;
  g.programs = GlesPrograms{};
}

void destroy_context(GlesState& g) {
  // The display itself is not terminated. EGL gives the same display to other users in the
  // process, and terminating it would end their contexts too.
  if (g.egl_display) {
    EGLDisplay d = as_display(g.egl_display);
    if (g.egl_surface) eglDestroySurface(d, static_cast<EGLSurface>(g.egl_surface));
    if (g.egl_context) eglDestroyContext(d, static_cast<EGLContext>(g.egl_context));
  }
  g.egl_surface = nullptr;
  g.egl_context = nullptr;
}

bool setup_egl(GlesState& g) {
  if (!g.egl_display) {
    // The display outlives a release, so it is fetched only the first time or after the provider
    // has changed.
    g.egl_display = g.display_provider ? g.display_provider() : open_default_display();
  }
  // Each step runs only if the ones before it succeeded, so one cleanup at the end serves them
  // all.
  bool ok = g.egl_display != nullptr;
  EGLDisplay d = as_display(g.egl_display);
  EGLConfig config = nullptr;
  if (ok) {
    // Asks for a pbuffer because the context never draws to a window, and for 8 bits per channel.
    const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                            EGL_SURFACE_TYPE,    EGL_PBUFFER_BIT,
                            EGL_RED_SIZE,        8,
                            EGL_GREEN_SIZE,      8,
                            EGL_BLUE_SIZE,       8,
                            EGL_ALPHA_SIZE,      8,
                            EGL_NONE};
    EGLint count = 0;
    // EGL reports success even when no configuration matches, so the count has to be checked as
    // well.
    ok = eglChooseConfig(d, attrs, &config, 1, &count) && count >= 1;
  }
  if (ok) {
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // EGL_NO_CONTEXT as the share argument keeps its objects apart from other contexts.
    EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, attrs);
    // EGL's own "none" value is stored as null, so the rest of the code can use plain null tests.
    g.egl_context = c == EGL_NO_CONTEXT ? nullptr : c;
    ok = g.egl_context != nullptr;
  }
  if (ok) {
    // The surface exists only so that the context can be made current; both passes draw into
    // framebuffer objects, whose size does not depend on it.
    const EGLint attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(d, config, attrs);
    g.egl_surface = s == EGL_NO_SURFACE ? nullptr : s;
    ok = g.egl_surface != nullptr;
  }
  if (ok) return true;
  destroy_context(g);
  forget_gl(g);
  g.output.reset();
  // Makes later frames decline at once instead of repeating a failing EGL setup.
  // platform_gles_release clears it.
  g.unavailable = 1;
  return false;
}

// Stale errors would otherwise be blamed on the coming frame. glGetError gives one at a time, and
// the limit of 64 ends the loop on a driver that keeps reporting them.
void drain_gl_errors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Applies to the texture bound to the active unit. ES 2 samples a texture without mipmaps, or with
// a size that is not a power of two, correctly only with such settings; the default filter would
// give black. The shaders weigh texels themselves, so no blending by the sampler is wanted.
void set_nearest_clamp() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The state that the two passes and their set-up change, including vertex attribute 0, the only
// one used.
struct SavedGl {
  GLint program = 0, framebuffer = 0, viewport[4] = {}, active_texture = 0,
        texture = 0, array_buffer = 0;
  GLboolean colour_mask[4] = {};
  GLboolean blend = 0, scissor = 0, depth = 0, stencil = 0, cull = 0;
  GLint attr_enabled = 0, attr_size = 0, attr_type = 0, attr_normalised = 0,
        attr_stride = 0, attr_buffer = 0;
  void* attr_pointer = nullptr;
};

SavedGl save_gl() {
  SavedGl s;
  glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  // The active unit must be recorded before switching to unit 0, whose texture binding is the one
  // saved next.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
  glGetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
  s.blend = glIsEnabled(GL_BLEND);
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.stencil = glIsEnabled(GL_STENCIL_TEST);
  s.cull = glIsEnabled(GL_CULL_FACE);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &s.attr_enabled);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &s.attr_size);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &s.attr_type);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &s.attr_normalised);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &s.attr_stride);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &s.attr_buffer);
  glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &s.attr_pointer);
  return s;
}

void set_cap(GLenum cap, GLboolean on) {
  if (on) glEnable(cap);
  else glDisable(cap);
}

// The texture goes back on unit 0 first and the old active unit is chosen after it, the reverse of
// the order in save_gl.
void restore_gl(const SavedGl& s) {
  glUseProgram(static_cast<GLuint>(s.program));
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(s.framebuffer));
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
  glActiveTexture(static_cast<GLenum>(s.active_texture));
  glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
  set_cap(GL_BLEND, s.blend);
  set_cap(GL_SCISSOR_TEST, s.scissor);
  set_cap(GL_DEPTH_TEST, s.depth);
  set_cap(GL_STENCIL_TEST, s.stencil);
  set_cap(GL_CULL_FACE, s.cull);
  // glVertexAttribPointer captures the buffer bound at that moment, so the attribute's own buffer
  // is bound first and the general binding is restored last.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.attr_buffer));
  glVertexAttribPointer(0, s.attr_size, static_cast<GLenum>(s.attr_type),
                        static_cast<GLboolean>(s.attr_normalised), s.attr_stride,
                        s.attr_pointer);
  if (s.attr_enabled) glEnableVertexAttribArray(0);
  else glDisableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.array_buffer));
}

GLuint compile(GLenum stage, const char* text) {
  GLuint s = glCreateShader(stage);
  if (!s) return 0;
  // The version directive has to come before anything else in a shader, so it goes in as a
  // separate first string.
  const char* sources[2] = {"#version 100\n", text};
  glShaderSource(s, 2, sources, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Needs the owning context current. Ends with an empty record, which also resets build_failed.
void delete_programs(GlesPrograms& p) {
  if (p.easu_program) glDeleteProgram(p.easu_program);
  if (p.rcas_program) glDeleteProgram(p.rcas_program);
  if (p.pass1_framebuffer) glDeleteFramebuffers(1, &p.pass1_framebuffer);
  if (p.pass1_texture) glDeleteTextures(1, &p.pass1_texture);
  if (p.quad_buffer) glDeleteBuffers(1, &p.quad_buffer);
  p = GlesPrograms{};
}

// In frame pixels. Both the crop and visible_source_axis give whole numbers, even though the type
// is double.
struct Source {
  double x, y, w, h;
};

// The part of the crop behind the visible part of the destination.
void visible_source_axis(int32_t c0, int32_t cs, int32_t d0, int32_t ds, int32_t v0,
                         int32_t v1, double* pos, double* size) {
  // Rounds outward so that a source pixel only partly in view is kept. A crop of 100 shown 300
  // wide and visible from 50 to 250 gives floor(16.7) = 16 and ceil(83.3) = 84, so 68 pixels from
  // 16. Converting to double first keeps the product from overflowing.
  const double s0 = std::clamp(std::floor(static_cast<double>(v0 - d0) * cs / ds), 0.0,
                               static_cast<double>(cs - 1));
  const double s1 = std::ceil(static_cast<double>(v1 - d0) * cs / ds);
  // At least one source pixel remains, however thin the visible strip.
  const double end = s1 > s0 ? std::min(static_cast<double>(cs), s1) : s0 + 1;
  *pos = c0 + s0;
  *size = end - s0;
}

// Steps 5 to 13, with the private context current.
bool run_passes(GlesState& g, const GlesUpscaleInput& in, const Source& src,
                int32_t vw, int32_t vh) {
  drain_gl_errors();
  glActiveTexture(GL_TEXTURE0);
  // RGBA rows are multiples of 4 bytes, so no padding is assumed: the frame must be packed, width
  // * 4 bytes per row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (!g.source_texture) glGenTextures(1, &g.source_texture);
  glBindTexture(GL_TEXTURE_2D, g.source_texture);
  // A frame of the same size reuses the texture's storage; only a new size allocates again.
  if (g.source_width == in.width && g.source_height == in.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, in.width, in.height, GL_RGBA,
                    GL_UNSIGNED_BYTE, in.frame);
  } else {
    set_nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, in.width, in.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, in.frame);
  }
  if (glGetError() != GL_NO_ERROR) {
    // Forgetting the size makes the next frame allocate anew instead of updating a texture in
    // doubt.
    g.source_width = g.source_height = 0;
    return false;
  }
  g.source_width = in.width;
  g.source_height = in.height;

  if (!g.readback_texture) glGenTextures(1, &g.readback_texture);
  if (!g.readback_framebuffer) glGenFramebuffers(1, &g.readback_framebuffer);
  if (g.readback_width != vw || g.readback_height != vh) {
    // Cleared before the rebuild and set only once it is complete, so a failed attempt is repeated
    // on the next frame.
    g.readback_width = g.readback_height = 0;
    glBindTexture(GL_TEXTURE_2D, g.readback_texture);
    set_nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, vw, vh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, g.readback_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           g.readback_texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
        glGetError() != GL_NO_ERROR)
      return false;
    g.readback_width = vw;
    g.readback_height = vh;
  }

  // Taken before the two init calls, because they bind buffers, textures and framebuffers of their
  // own. The failure path below restores it too.
  const SavedGl saved = save_gl();
  GlesPrograms& p = g.programs;
  // The order matters: the target is attached to the framebuffer that the shader set-up creates.
  if (!platform_gles_shaders_init(p) || !platform_gles_target_init(p, vw, vh)) {
    restore_gl(saved);
    return false;
  }
  // Left on, any of these could discard or alter pixels of the quad.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindBuffer(GL_ARRAY_BUFFER, p.quad_buffer);
  // With a buffer bound, the null pointer means offset 0 in it: two floats per corner, tightly
  // packed.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  // Pass 1: edge-adaptive upsampling into the pass-1 target.
  glBindFramebuffer(GL_FRAMEBUFFER, p.pass1_framebuffer);
  // Both passes run at the visible size. The first does the whole enlargement, the second maps
  // pixel to pixel.
  glViewport(0, 0, vw, vh);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g.source_texture);
  // Filter and wrap modes belong to the texture, not to the state restore_gl covers, so they are
  // kept and put back here.
  GLint old_min = 0, old_mag = 0, old_s = 0, old_t = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &old_min);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &old_mag);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &old_s);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &old_t);
  set_nearest_clamp();
  glUseProgram(p.easu_program);
  glUniform4f(p.easu_ndc_rect, -1.0f, -1.0f, 1.0f, 1.0f);
  glUniform1i(p.easu_tex, 0);
  // The size of the whole frame, not of the crop: the shader divides by it to turn texel positions
  // into texture coordinates.
  glUniform2f(p.easu_tex_size, static_cast<float>(in.width), static_cast<float>(in.height));
  glUniform4f(p.easu_src_rect, static_cast<float>(src.x), static_cast<float>(src.y),
              static_cast<float>(src.w), static_cast<float>(src.h));
  glUniform2f(p.easu_out_size, static_cast<float>(vw), static_cast<float>(vh));
  // The frame was uploaded as RGBA, so red and blue need no exchange.
  glUniform1f(p.easu_swizzle, 0.0f);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, old_min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, old_mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, old_s);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, old_t);

  // Pass 2: sharpening into the read-back target.
  glBindFramebuffer(GL_FRAMEBUFFER, g.readback_framebuffer);
  glViewport(0, 0, vw, vh);
  // The read-back framebuffer is bound by now. Sampling this texture while drawing into it would
  // be undefined.
  glBindTexture(GL_TEXTURE_2D, p.pass1_texture);
  glUseProgram(p.rcas_program);
  glUniform4f(p.rcas_ndc_rect, -1.0f, -1.0f, 1.0f, 1.0f);
  glUniform1i(p.rcas_tex, 0);
  glUniform4f(p.rcas_dst_rect, 0.0f, 0.0f, static_cast<float>(vw), static_cast<float>(vh));
  // Row 0 of the frame is uploaded first, drawn at y = 0 and read back first, so the image keeps
  // its order without a flip.
  glUniform1f(p.rcas_flip, 0.0f);
  // Given as a bit pattern, so the shader receives exactly this float, with no rounding from a
  // decimal.
  glUniform1f(p.rcas_sharpness, std::bit_cast<float>(0x3F5EDC67u));
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Restored before the output is allocated, so that running out of memory leaves no altered state
  // behind.
  restore_gl(saved);

  // Widened before multiplying. A 1920 x 1080 result takes 8294400 bytes. It stays in g.output,
  // where the caller finds it after a true return.
  const size_t bytes = static_cast<size_t>(vw) * static_cast<size_t>(vh) * 4;
  g.output.clear();
  if (g.output.reserve_exact(bytes) != Error::None) return false;
  g.output.resize_within(bytes);
  GLint framebuffer = 0;
  // glReadPixels reads the bound framebuffer, so the read-back one is bound for the call and the
  // previous one afterwards.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, g.readback_framebuffer);
  glReadPixels(0, 0, vw, vh, GL_RGBA, GL_UNSIGNED_BYTE, g.output.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  // Also catches errors raised by the draws above, since nothing has asked for them in between.
  return glGetError() == GL_NO_ERROR;
}

}  // namespace

// Returns a linked program, or 0 with everything it created deleted. The caller's context must be
// current.
uint32_t platform_gles_build_shader(const char* fragment_source) {
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource);
  if (!vs) return 0;
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (!program) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    return 0;
  }
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // An attribute location takes effect only at link time. Slot 0 is the one run_passes feeds.
  glBindAttribLocation(program, 0, "aUnit");
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  // Attached shaders are only marked here and go away with the program, so this serves success and
  // failure alike.
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (!ok) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

bool platform_gles_shaders_init(GlesPrograms& p) {
  if (p.easu_program && p.rcas_program && p.pass1_framebuffer && p.quad_buffer) return true;
  // A failed build is not repeated for each frame; the mark lasts until the context is forgotten.
  if (p.build_failed) return false;
  p.easu_program = platform_gles_build_shader(kEasuSource);
  p.rcas_program = platform_gles_build_shader(kRcasSource);
  bool ok = p.easu_program && p.rcas_program;
  if (ok) {
    glGenFramebuffers(1, &p.pass1_framebuffer);
    glGenBuffers(1, &p.quad_buffer);
    ok = p.pass1_framebuffer && p.quad_buffer;
  }
  if (ok) {
    // Corners in strip order, bottom left, bottom right, top left, top right, so four vertices
    // make two triangles.
    const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, p.quad_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    // Locations are fixed by linking, so they are looked up once and kept. A uniform the driver
    // dropped gives -1, which glUniform calls ignore.
    p.easu_ndc_rect = glGetUniformLocation(p.easu_program, "uNdcRect");
    p.easu_tex = glGetUniformLocation(p.easu_program, "uTex");
    p.easu_tex_size = glGetUniformLocation(p.easu_program, "uTexSize");
    p.easu_src_rect = glGetUniformLocation(p.easu_program, "uSrcRect");
    p.easu_out_size = glGetUniformLocation(p.easu_program, "uOutSize");
    p.easu_swizzle = glGetUniformLocation(p.easu_program, "uSwizzle");
    p.rcas_ndc_rect = glGetUniformLocation(p.rcas_program, "uNdcRect");
    p.rcas_tex = glGetUniformLocation(p.rcas_program, "uTex");
    p.rcas_dst_rect = glGetUniformLocation(p.rcas_program, "uDstRect");
    p.rcas_flip = glGetUniformLocation(p.rcas_program, "uFlip");
    p.rcas_sharpness = glGetUniformLocation(p.rcas_program, "uSharpness");
    ok = glGetError() == GL_NO_ERROR;
  }
  if (ok) return true;
  delete_programs(p);
  // Must follow delete_programs, which resets the whole record and would wipe the mark.
  p.build_failed = 1;
  return false;
}

bool platform_gles_target_init(GlesPrograms& p, int32_t width, int32_t height) {
  if (p.pass1_texture && p.pass1_width == width && p.pass1_height == height) return true;
  GLint max_texture = 0, max_viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
  // Sizes the driver cannot handle are declined before anything is created. This sets no lasting
  // mark, so a smaller frame can still succeed.
  if (width < 1 || height < 1 || width > max_texture || height > max_texture ||
      width > max_viewport[0] || height > max_viewport[1])
    return false;
  if (!p.pass1_texture) glGenTextures(1, &p.pass1_texture);
  glBindTexture(GL_TEXTURE_2D, p.pass1_texture);
  set_nearest_clamp();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, p.pass1_framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.pass1_texture, 0);
  if (p.pass1_texture && glGetError() == GL_NO_ERROR &&
      glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    p.pass1_width = width;
    p.pass1_height = height;
    return true;
  }
  // A target that failed is removed with its size, so the next call starts from a new texture.
  if (p.pass1_texture) glDeleteTextures(1, &p.pass1_texture);
  p.pass1_texture = 0;
  p.pass1_width = p.pass1_height = 0;
  return false;
}

bool platform_gles_upscale(GlesState& g, const GlesUpscaleInput& in) {
  const int32_t vw = in.vis.right - in.vis.left;
  const int32_t vh = in.vis.bottom - in.vis.top;
  if (!in.frame || in.width <= 0 || in.height <= 0 || vw <= 0 || vh <= 0 ||
      in.dst.w <= 0 || in.dst.h <= 0 || in.crop.w <= 0 || in.crop.h <= 0)
    return false;
  Source src{static_cast<double>(in.crop.x), static_cast<double>(in.crop.y),
             static_cast<double>(in.crop.w), static_cast<double>(in.crop.h)};
  // When the whole destination is visible the crop is used exactly; otherwise it is cut down to
  // the part behind the visible area.
  const bool whole = in.vis.left == in.dst.x && in.vis.top == in.dst.y &&
                     vw == in.dst.w && vh == in.dst.h;
  if (!whole) {
    visible_source_axis(in.crop.x, in.crop.w, in.dst.x, in.dst.w, in.vis.left,
                        in.vis.right, &src.x, &src.w);
    visible_source_axis(in.crop.y, in.crop.h, in.dst.y, in.dst.h, in.vis.top,
                        in.vis.bottom, &src.y, &src.h);
  }
  // Only enlargement is handled, and on both axes: 320 x 200 to 640 x 400 goes on, to 640 x 150
  // does not. Equal sizes are declined further down, as there is nothing to scale. These cheap
  // tests come before any EGL work.
  if (src.w > vw || src.h > vh) return false;
  if (vw > kPresentMaxBuffer || vh > kPresentMaxBuffer) return false;
  if (src.w == vw && src.h == vh) return false;
  if (g.unavailable) return false;

  if (!g.egl_context || !g.egl_surface) {
    if (!setup_egl(g)) return false;
  }
  EGLDisplay d = as_display(g.egl_display);
  // The calling thread may have a context of its own current, which has to be put back after the
  // passes.
  const EGLDisplay prev_display = eglGetCurrentDisplay();
  const EGLContext prev_context = eglGetCurrentContext();
  const EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
  EGLSurface s = static_cast<EGLSurface>(g.egl_surface);
  // A failed call leaves the previous context current, so nothing needs restoring on this path.
  if (!eglMakeCurrent(d, s, s, static_cast<EGLContext>(g.egl_context))) {
    // A lost context cannot be used again. Releasing it lets the next call build a new one; other
    // failures keep it.
    if (eglGetError() == EGL_CONTEXT_LOST) platform_gles_release(g);
    return false;
  }
  const bool ok = run_passes(g, in, src, vw, vh);
  // With no previous context the previous display is empty too, so the private context is detached
  // through its own display.
  if (prev_context != EGL_NO_CONTEXT)
    eglMakeCurrent(prev_display, prev_draw, prev_read, prev_context);
  else
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return ok;
}

void platform_gles_release(GlesState& g) {
  destroy_context(g);
  forget_gl(g);
  // Permits a new attempt after an earlier EGL failure. The display handle is kept for it.
  g.unavailable = 0;
  g.output.reset();
}

void platform_gles_set_display_provider(GlesState& g, GlesDisplayProvider provider) {
  // Comes first because destroying the old surface and context needs the old display handle, which
  // is cleared next.
  platform_gles_release(g);
  // The next upscale asks the new provider; an initialised display stays
  // valid in EGL and is found again by eglGetDisplay.
  g.egl_display = nullptr;
  g.display_provider = provider;
}

}  // namespace kz3
