/*
 * Draws a cloud of Gaussian splats through OpenGL 4.5 and finds the world position under a click.
 * uploadCloud fills the GPU buffers and sizes the sort. encodeDepthSort then runs the compute
 * kernels: one prepares entries and projected splats, the radix passes order them, and a last one
 * gathers what is drawn. renderFrame and pickWorldPosition both call it first and take their draw
 * counts straight from a GPU buffer. A finished sort is kept under its signature and reused while
 * that stays equal; a new upload drops it. The renderer's context has to be current for the GL
 * work, and the programs are shared within a context group.
 */
#include "app/viewer/splat_gl_renderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app/common/logger.h"
#include "app/viewer/splat_renderer_error.h"
#include "ot_viewer_gl_embedded.h"

namespace ot {

// Plain GL names without a destructor: letting go of the last pointer frees no GL object, so a
// built set lasts as long as its context group. Renderers share it, which is why none of them
// deletes it. `compute` is indexed by Kernel.
struct SplatGLPrograms {
  GLuint compute[5] = {};  // init, count (with the scans), the last pass's count, scatter, gather
  GLuint splat = 0, pick = 0, line = 0, focus = 0;
};

namespace {

// The count kernel also does the two scans of each pass (its last work-group), see sort_count.comp;
// in the depth sort's last pass it also writes the visible count and the draw records.
enum Kernel { kInit, kCount, kCountWritingDrawCounts, kScatter, kGather, kKernelCount };
// One row per Kernel value: the embedded file and the defines compiled into it.
struct KernelSource {
  const char* file;
  const char* defines;
};
// Rows must stay in the order of Kernel, since compilePrograms uses the same index for the row and
// for SplatGLPrograms::compute. sort_count.comp stands here twice, and the define alone makes the
// second build write the draw counts.
constexpr KernelSource kKernelSources[kKernelCount] = {{"sort_init.comp", ""},
                                                       {"sort_count.comp", ""},
                                                       {"sort_count.comp", "#define WRITES_DRAW_COUNTS 1\n"},
                                                       {"sort_scatter.comp", ""},
                                                       {"sort_gather.comp", ""}};

// The depth sort's digits: four passes of eight bits over the 32-bit keys. Each pass costs about
// the same whatever its digit width (one read of every entry to count, one walk to scatter), so
// wider digits mean fewer passes; 256 buckets still fit each group's private table.
constexpr std::uint32_t kRadixBits = 8;
// With eight bits a digit runs from 0 to 255, so there are 1 << 8 = 256 buckets and 32 / 8 = 4
// passes. runRadixPasses needs the number of passes to be even.
constexpr std::uint32_t kRadixBuckets = 1u << kRadixBits;
constexpr int kRadixPasses = 32 / kRadixBits;
// Entry groups counted or scattered by one work-group (the kernels' local size).
constexpr std::uint32_t kGroupsPerWorkGroup = 8;

const Logger& log() {
  static const Logger logger("viewer", "gl");
  return logger;
}

// A shader file the tests take away, to see how the viewer meets a library without it.
std::mutex hiddenShaderMutex;
// Guarded by hiddenShaderMutex; empty means that no file is hidden.
std::string hiddenShader;

// Looks up a stage's file, answering nullopt for the hidden one as for a file the library lacks.
// shaderSource fetches common.glsl without this function, so hiding that name has no effect.
std::optional<std::string_view> embeddedShader(const char* name) {
  {
    std::lock_guard lock(hiddenShaderMutex);
    if (!hiddenShader.empty() && hiddenShader == name) return std::nullopt;
  }
  return viewer_gl::embedded_file(name);
}

// programsForCurrentContext asks this to keep sets built while a file is hidden out of its table.
bool anyShaderHidden() {
  std::lock_guard lock(hiddenShaderMutex);
  return !hiddenShader.empty();
}

// The common helpers, the stage's defines after the version line, then the file itself. A
// compute kernel that the library lacks is a GaussianSplatRendererError naming it.
std::string shaderSource(const char* name, std::string_view defines) {
  std::string common(viewer_gl::embedded_file("common.glsl").value_or(""));
  const auto body = embeddedShader(name);
  // Only a missing compute kernel throws. A missing vertex or fragment file goes on as an empty
  // body, and the outcome is left to the driver's compile and link.
  if (!body && std::string_view(name).ends_with(".comp")) {
    const std::string_view file(name);
    // Drops the five characters of ".comp", so "sort_init.comp" is reported as "sort_init".
    throw GaussianSplatRendererError::missingComputeFunction(std::string(file.substr(0, file.size() - 5)));
  }
  std::string prefix(defines);
  // Compute kernels see the helpers that only a compute stage may use.
  if (std::string_view(name).ends_with(".comp")) prefix = "#define OT_COMPUTE_STAGE 1\n" + prefix;
  // GLSL wants #version ahead of everything but comments and white space, so the defines go in
  // after the first line of common.glsl and not at the top. Without a line break there they are
  // appended at its end.
  const auto endOfVersion = common.find('\n');
  common.insert(endOfVersion == std::string::npos ? common.size() : endOfVersion + 1, prefix);
  return common + "\n" + std::string(body.value_or(""));
}

// Compiles and links one program; 0 and the driver's log on failure.
GLuint buildProgram(QOpenGLFunctions_4_5_Core* gl, std::initializer_list<std::pair<GLenum, const char*>> stages,
                    std::string& failure, std::string_view defines = {}) {
  const GLuint program = gl->glCreateProgram();
  std::vector<GLuint> shaders;
  bool ok = true;
  // The loop goes on after a stage that fails, so with two bad stages `failure` names the later
  // one. Linking is tried only when every stage compiled.
  for (const auto& [type, file] : stages) {
    const std::string source = shaderSource(file, defines);
    const char* text = source.c_str();
    const GLuint shader = gl->glCreateShader(type);
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint status = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
      char buffer[4096] = {};
      gl->glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
      failure = std::string(file) + ": " + buffer;
      ok = false;
    }
    gl->glAttachShader(program, shader);
    shaders.push_back(shader);
  }
  if (ok) {
    gl->glLinkProgram(program);
    GLint status = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
      char buffer[4096] = {};
      gl->glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
      failure = std::string("link: ") + buffer;
      ok = false;
    }
  }
  // A shader still attached to a program is only marked here; GL frees it when the program goes.
  // The linked program therefore keeps working, and the failure path needs no separate clean-up of
  // its shaders.
  for (GLuint shader : shaders) gl->glDeleteShader(shader);
  if (!ok) {
    gl->glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Builds the whole set or nothing. `failure` carries the detail for the log and also stops the
// later builds, while `message` is the text handed back to the renderer's owner.
std::shared_ptr<const SplatGLPrograms> compilePrograms(QOpenGLFunctions_4_5_Core* gl, std::string& message) {
  auto programs = std::make_shared<SplatGLPrograms>();
  std::string failure;
  try {
    // The first kernel that fails ends the loop, as `failure` is then no longer empty.
    for (int k = 0; k < kKernelCount && failure.empty(); ++k)
      programs->compute[k] =
          buildProgram(gl, {{GL_COMPUTE_SHADER, kKernelSources[k].file}}, failure, kKernelSources[k].defines);
  } catch (const GaussianSplatRendererError& error) {
    failure = error.description();
    message = error.description();
  }
  if (failure.empty()) programs->splat = buildProgram(gl, {{GL_VERTEX_SHADER, "splat.vert"}, {GL_FRAGMENT_SHADER, "splat.frag"}}, failure);
  if (failure.empty()) programs->pick = buildProgram(gl, {{GL_VERTEX_SHADER, "pick.vert"}, {GL_FRAGMENT_SHADER, "pick.frag"}}, failure);
  if (failure.empty()) programs->line = buildProgram(gl, {{GL_VERTEX_SHADER, "line.vert"}, {GL_FRAGMENT_SHADER, "line.frag"}}, failure);
  if (failure.empty()) programs->focus = buildProgram(gl, {{GL_VERTEX_SHADER, "focus.vert"}, {GL_FRAGMENT_SHADER, "focus.frag"}}, failure);
  if (failure.empty()) return programs;
  // Any failure leaves every pipeline empty: frames then only clear to black.
  for (GLuint p : programs->compute) gl->glDeleteProgram(p);
  // glDeleteProgram ignores 0, so a set that broke off halfway can be passed over whole.
  for (GLuint p : {programs->splat, programs->pick, programs->line, programs->focus}) gl->glDeleteProgram(p);
  // One flag for the process: renderers created later try the build again, but a repeated failure
  // is logged once.
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) log().error("The viewer's GPU program did not build; frames stay black. " + failure);
  // A missing kernel has already put its own description in `message`; the general sentence is for
  // the other failures.
  if (message.empty()) message = "The viewer's GPU programs could not be built, so the splats cannot be drawn.";
  return nullptr;
}

// One program set per share group, compiled outside the lock; a failure is not kept, so a later
// renderer tries again.
std::shared_ptr<const SplatGLPrograms> programsForCurrentContext(QOpenGLFunctions_4_5_Core* gl, std::string& message) {
  // The table is keyed by context group because program names are valid in all contexts of a
  // group. The lock is not held during the slow build, so two threads may compile for the same
  // group; the later one then replaces the entry, and the earlier caller keeps its own set through
  // its shared_ptr.
  static std::mutex mutex;
  static std::map<QOpenGLContextGroup*, std::shared_ptr<const SplatGLPrograms>> table;
  QOpenGLContextGroup* group = QOpenGLContextGroup::currentContextGroup();
  // Read once, so that one call treats the table the same way at both ends: while a file is
  // hidden, no cached set is returned and the new one is not stored.
  const bool hidden = anyShaderHidden();
  if (!hidden) {
    std::lock_guard lock(mutex);
    if (auto it = table.find(group); it != table.end()) return it->second;
  }
  auto programs = compilePrograms(gl, message);
  if (!programs || hidden) return programs;
  std::lock_guard lock(mutex);
  // Only the first entry for a group connects the handler below, so replacing a set does not
  // connect it twice.
  const bool fresh = table.find(group) == table.end();
  table[group] = programs;
  if (fresh)
    QObject::connect(group, &QObject::destroyed, [group] {
      // The entry has to go with its group: a later group could be allocated at the same address
      // and would otherwise be given program names that mean nothing in it.
      std::lock_guard inner(mutex);
      table.erase(group);
    });
  return programs;
}

// Sizes under 16 bytes are raised to 16, so even a request for 0 bytes yields a buffer with
// storage that can be bound. Without `data` the contents are undefined until something writes
// them.
GLuint makeBuffer(QOpenGLFunctions_4_5_Core* gl, std::size_t bytes, const void* data = nullptr) {
  GLuint buffer = 0;
  gl->glCreateBuffers(1, &buffer);
  gl->glNamedBufferData(buffer, static_cast<GLsizeiptr>(std::max<std::size_t>(bytes, 16)), data, GL_DYNAMIC_DRAW);
  return buffer;
}

// Setting the caller's name to 0 makes a second release harmless and lets other code test the name
// to learn whether the buffer exists.
void deleteBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint& buffer) {
  if (buffer) gl->glDeleteBuffers(1, &buffer);
  buffer = 0;
}

void deleteTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& texture) {
  if (texture) gl->glDeleteTextures(1, &texture);
  texture = 0;
}

// The texture is a view of the buffer's storage, not a copy, so shaders can fetch its contents as
// texels of `format`. Both names have to be released.
GLuint makeTextureBuffer(QOpenGLFunctions_4_5_Core* gl, GLenum format, GLuint buffer) {
  GLuint texture = 0;
  gl->glCreateTextures(GL_TEXTURE_BUFFER, 1, &texture);
  gl->glTextureBuffer(texture, format, buffer);
  return texture;
}

// Makes one dispatch's writes visible to storage and uniform reads in the next. It does not cover
// indirect draws or reads back to the CPU; those places issue a barrier with their own bits.
void barrier(QOpenGLFunctions_4_5_Core* gl) { gl->glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT); }

}  // namespace

// Needs a current context. When gl_ stays null, nothing is created and the upload, render and pick
// methods return at once. When only the programs fail, the buffers are still made, and renderFrame
// clears to black.
SplatGLRenderer::SplatGLRenderer() {
  gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(QOpenGLContext::currentContext());
  if (!gl_) {
    log().error("The viewer needs an OpenGL 4.5 core context; frames stay black.");
    failure_ = "The viewer needs OpenGL 4.5, which this display does not offer, so the splats cannot be drawn.";
    return;
  }
  programs_ = programsForCurrentContext(gl_, failure_);
  // A core profile refuses to draw without a bound vertex array, even though this one has no
  // attributes and the vertex data comes from storage buffers.
  gl_->glCreateVertexArrays(1, &vao_);
  GLint alignment = 256;
  gl_->glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  // Rounds the block up to the alignment that glBindBufferRange demands of offsets. A block of 300
  // bytes at an alignment of 256, for example, gives (300 + 255) / 256 * 256 = 512.
  sortUniformStride_ = static_cast<std::int32_t>((sizeof(SortUniforms) + alignment - 1) / alignment * alignment);
  uniformsBuffer_ = makeBuffer(gl_, sizeof(Uniforms));
  sortUniformsBuffer_ = makeBuffer(gl_, std::size_t(sortUniformStride_) * kRadixPasses);
  pickUniformsBuffer_ = makeBuffer(gl_, 32);
  // Zeros for the texture bound in place of the rest coefficients when a cloud has none, so that
  // the kernel's second texture unit is never left empty.
  const std::vector<std::uint8_t> zeros(120, 0);
  dummyRestBuffer_ = makeBuffer(gl_, 120, zeros.data());
  dummyRestTexture_ = makeTextureBuffer(gl_, GL_RG32UI, dummyRestBuffer_);
  visibleCountBuffer_ = makeBuffer(gl_, 16);
  drawArgumentsBuffer_ = makeBuffer(gl_, 16);
  splatDrawArgumentsBuffer_ = makeBuffer(gl_, 16);
  bucketOffsetBuffer_ = makeBuffer(gl_, kRadixBuckets * sizeof(std::uint32_t));
  // Starts at zero and is not written from the CPU again.
  countProgressBuffer_ = makeBuffer(gl_, 16, zeros.data());
}

// Needs the context current, as it deletes GL objects. programs_ is left alone because other
// renderers of the group may be using the same set.
SplatGLRenderer::~SplatGLRenderer() {
  if (!gl_) return;
  releaseCloud();
  for (GLuint* b : {&uniformsBuffer_, &sortUniformsBuffer_, &pickUniformsBuffer_, &dummyRestBuffer_, &visibleCountBuffer_,
                    &drawArgumentsBuffer_, &splatDrawArgumentsBuffer_, &countProgressBuffer_, &bucketOffsetBuffer_, &overlayBuffers_[0], &overlayBuffers_[1],
                    &overlayBuffers_[2]})
    deleteBuffer(gl_, *b);
  deleteTexture(gl_, dummyRestTexture_);
  deleteTexture(gl_, pickColor_);
  deleteTexture(gl_, pickDepth_);
  if (pickFramebuffer_) gl_->glDeleteFramebuffers(1, &pickFramebuffer_);
  if (vao_) gl_->glDeleteVertexArrays(1, &vao_);
}

bool SplatGLRenderer::hasPrograms() const { return programs_ != nullptr; }

// Affects program sets built from now on; a renderer that already has its programs keeps them. An
// empty name ends the hiding.
void SplatGLRenderer::hideShaderFileForTesting(std::string name) {
  std::lock_guard lock(hiddenShaderMutex);
  hiddenShader = std::move(name);
}

// Resetting entryCapacity_ together with the buffers matters: with the old value
// prepareSortBuffers would take the deleted entry buffers for large enough. The cached signature
// is not touched here, so uploadCloud clears it.
void SplatGLRenderer::releaseCloud() {
  for (GLuint* b : {&splatBuffer_, &restBuffer_, &entryBuffers_[0], &entryBuffers_[1], &histogramBuffer_,
                    &groupOffsetBuffer_, &projectedBuffer_, &drawnBuffer_})
    deleteBuffer(gl_, *b);
  deleteTexture(gl_, splatTexture_);
  deleteTexture(gl_, restTexture_);
  splatCount_ = 0;
  entryCapacity_ = 0;
}

// The per-splat buffers are replaced only when `count` exceeds their capacity, while the two
// tables are rebuilt on every call because their size follows the group count.
void SplatGLRenderer::prepareSortBuffers(std::int64_t count) {
  sizing_ = sortSizing(count);
  if (count <= 0) return;
  if (count > entryCapacity_) {
    for (GLuint* b : {&entryBuffers_[0], &entryBuffers_[1], &projectedBuffer_, &drawnBuffer_}) deleteBuffer(gl_, *b);
    entryBuffers_[0] = makeBuffer(gl_, std::size_t(count) * sizeof(SortEntry));
    entryBuffers_[1] = makeBuffer(gl_, std::size_t(count) * sizeof(SortEntry));
    projectedBuffer_ = makeBuffer(gl_, std::size_t(count) * sizeof(ProjectedSplat));
    drawnBuffer_ = makeBuffer(gl_, std::size_t(count) * sizeof(ProjectedSplat));
    entryCapacity_ = count;
  }
  deleteBuffer(gl_, histogramBuffer_);
  deleteBuffer(gl_, groupOffsetBuffer_);
  // One 32-bit counter per bucket and group: 10 groups take 10 * 256 * 4 = 10,240 bytes.
  const std::size_t tableBytes = std::size_t(sizing_.groupCount) * kRadixBuckets * sizeof(std::uint32_t);
  histogramBuffer_ = makeBuffer(gl_, tableBytes);
  groupOffsetBuffer_ = makeBuffer(gl_, tableBytes);
}

void SplatGLRenderer::uploadCloud(const GaussianSplatCloud& cloud, std::uint64_t generation) {
  if (!gl_) return;
  (void)generation;
  releaseCloud();
  // A new cloud may come with the same signature as the old one; without this, encodeDepthSort
  // would report the old cloud's order as ready.
  cachedSignature_.reset();
  // A count of 0 makes encodeDepthSort return false, so an empty cloud shows a black frame,
  // without the overlays too.
  splatCount_ = static_cast<std::int64_t>(cloud.splats.size());
  if (splatCount_ == 0) {
    sizing_ = sortSizing(0);
    return;
  }
  splatBuffer_ = makeBuffer(gl_, cloud.splats.size() * sizeof(GaussianSplatGPU), cloud.splats.data());
  splatTexture_ = makeTextureBuffer(gl_, GL_RGBA32UI, splatBuffer_);
  if (cloud.shDegree > 0 && !cloud.shRestCoefficients.empty()) {
    restBuffer_ = makeBuffer(gl_, cloud.shRestCoefficients.size() * sizeof(Half4), cloud.shRestCoefficients.data());
    restTexture_ = makeTextureBuffer(gl_, GL_RG32UI, restBuffer_);
  }
  prepareSortBuffers(splatCount_);
}

// `which` is the position in renderFrame's list: 0 ground grid, 1 camera lines, 2 transform axes.
// Other values are ignored. An empty list leaves no buffer and a count of 0, which renderFrame
// skips.
void SplatGLRenderer::uploadOverlay(int which, const std::vector<GaussianSplatCameraLineVertex>& vertices) {
  if (!gl_ || which < 0 || which > 2) return;
  deleteBuffer(gl_, overlayBuffers_[which]);
  overlayCounts_[which] = static_cast<std::int64_t>(vertices.size());
  if (!vertices.empty())
    overlayBuffers_[which] = makeBuffer(gl_, vertices.size() * sizeof(GaussianSplatCameraLineVertex), vertices.data());
}

// Writes the blocks of all passes in one upload, each at its own aligned offset, because the
// dispatches are queued together and a single block would have to be rewritten between them. The
// digit shifts are 0, 8, 16 and 24, lowest first, so each scatter must keep the order of equal
// digits.
void SplatGLRenderer::uploadSortUniforms(const Uniforms& uniforms, Float3 forward, std::int64_t count) {
  std::vector<std::uint8_t> bytes(std::size_t(sortUniformStride_) * kRadixPasses, 0);
  for (std::uint32_t pass = 0; pass < std::uint32_t(kRadixPasses); ++pass) {
    const SortUniforms su = makeSortUniforms(uniforms, pass * kRadixBits, forward, count, sizing_);
    std::memcpy(bytes.data() + std::size_t(sortUniformStride_) * pass, &su, sizeof su);
  }
  gl_->glNamedBufferSubData(sortUniformsBuffer_, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
}

// `count` must be at least 1, since 0 would make gx the divisor 0. For 20,000,000 splats, groups =
// 78,125, gx = 65,535 and the second dimension is 2: that starts 131,070 groups, the surplus
// having indices past the last splat.
void SplatGLRenderer::dispatchPerSplat(std::int64_t count) {
  // At most 65,535 work-groups per dimension: larger clouds fold the grid into two dimensions.
  const std::uint64_t groups = (std::uint64_t(count) + 255) / 256;
  const std::uint64_t gx = std::min<std::uint64_t>(groups, 65535);
  gl_->glDispatchCompute(GLuint(gx), GLuint((groups + gx - 1) / gx), 1);
}

// Sorts the entries in entryBuffers_[0] by their keys, one digit per pass, swapping the two entry
// buffers each time. uploadSortUniforms and prepareSortBuffers must have run for the same count.
// With `writesDrawCounts` the last count also fills the visible count and both draw records;
// sortEntries passes false and leaves those alone.
void SplatGLRenderer::runRadixPasses(bool writesDrawCounts) {
  const auto& p = *programs_;
  // Rounded up so that a partly filled work-group still runs: 10 groups give (10 + 7) / 8 = 2.
  const GLuint workGroups = (sizing_.groupCount + kGroupsPerWorkGroup - 1) / kGroupsPerWorkGroup;
  // An even number of passes leaves the sorted entries in the first buffer.
  static_assert(kRadixPasses % 2 == 0);
  for (int pass = 0; pass < kRadixPasses; ++pass) {
    const GLuint source = entryBuffers_[pass % 2], destination = entryBuffers_[(pass + 1) % 2];
    gl_->glBindBufferRange(GL_UNIFORM_BUFFER, 1, sortUniformsBuffer_, GLintptr(sortUniformStride_) * pass, sizeof(SortUniforms));
    const bool lastPass = pass == kRadixPasses - 1;
    gl_->glUseProgram(p.compute[writesDrawCounts && lastPass ? kCountWritingDrawCounts : kCount]);
    // Bound anew in every pass because the two kernels use the same binding points for different
    // buffers: point 1 is the histogram while counting and the destination while scattering.
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, source);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, histogramBuffer_);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, groupOffsetBuffer_);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, bucketOffsetBuffer_);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, countProgressBuffer_);
    if (writesDrawCounts && lastPass) {
      gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, visibleCountBuffer_);
      gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, drawArgumentsBuffer_);
      gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, splatDrawArgumentsBuffer_);
    }
    gl_->glDispatchCompute(workGroups, 1, 1);
    // The scatter reads the offsets that the count has just written.
    barrier(gl_);
    gl_->glUseProgram(p.compute[kScatter]);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, source);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, destination);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, groupOffsetBuffer_);
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, bucketOffsetBuffer_);
    gl_->glDispatchCompute(workGroups, 1, 1);
    // The next pass, or the gather, reads the entries scattered here.
    barrier(gl_);
  }
}

// Returns true when the buffers hold a sort for `signature`, whether made now or earlier;
// `encodedSort` tells the two apart. False means there is nothing to draw.
bool SplatGLRenderer::encodeDepthSort(const Uniforms& uniforms, Float3 forward, const GaussianSplatSortSignature& signature,
                                      bool* encodedSort) {
  if (encodedSort) *encodedSort = false;
  if (!gl_ || !programs_ || splatCount_ <= 0 || !splatTexture_ || !entryBuffers_[0] || !projectedBuffer_) return false;
  // Skips all GPU work, the uniform upload included. The signature therefore has to change with
  // whatever alters the order or the projection, or the previous result is drawn again.
  if (cachedSignature_ && *cachedSignature_ == signature) return true;
  const auto& p = *programs_;
  gl_->glNamedBufferSubData(uniformsBuffer_, 0, sizeof(Uniforms), &uniforms);
  uploadSortUniforms(uniforms, forward, splatCount_);
  gl_->glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniformsBuffer_);
  gl_->glBindBufferRange(GL_UNIFORM_BUFFER, 1, sortUniformsBuffer_, 0, sizeof(SortUniforms));
  gl_->glUseProgram(p.compute[kInit]);
  gl_->glBindTextureUnit(0, splatTexture_);
  gl_->glBindTextureUnit(1, restTexture_ ? restTexture_ : dummyRestTexture_);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, entryBuffers_[0]);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, projectedBuffer_);
  dispatchPerSplat(splatCount_);
  barrier(gl_);
  runRadixPasses(true);
  gl_->glUseProgram(p.compute[kGather]);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, entryBuffers_[0]);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, projectedBuffer_);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, drawnBuffer_);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, visibleCountBuffer_);
  dispatchPerSplat(splatCount_);
  // The draws that follow read the gathered splats as storage and their arguments as an indirect
  // command, and the latter needs the command bit.
  gl_->glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
  gl_->glUseProgram(0);
  cachedSignature_ = signature;
  if (encodedSort) *encodedSort = true;
  return true;
}

// Draws into whatever framebuffer is bound. It clears first, so each early return after that
// leaves a black picture instead of the last one.
void SplatGLRenderer::renderFrame(const Uniforms& uniforms, Float3 forward, const GaussianSplatSortSignature& signature,
                                  const SplatFrameOverlays& overlays) {
  if (!gl_) return;
  gl_->glClearColor(0, 0, 0, 1);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  if (!programs_ || !encodeDepthSort(uniforms, forward, signature)) return;
  const auto& p = *programs_;
  gl_->glDisable(GL_DEPTH_TEST);
  gl_->glDisable(GL_CULL_FACE);
  gl_->glDisable(GL_SCISSOR_TEST);
  gl_->glDisable(GL_STENCIL_TEST);
  gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_->glEnable(GL_BLEND);
  gl_->glBlendEquation(GL_FUNC_ADD);
  // Expects colours already multiplied by alpha. A red of 0.5 at alpha 0.5 over 0.4 gives 0.5 +
  // 0.4 * (1 - 0.5) = 0.7. The result depends on the drawing order, hence the sort.
  gl_->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl_->glBindVertexArray(vao_);
  // Needed even right after encodeDepthSort: a reused sort uploads nothing, and the previous frame
  // left its overlay copy with the identity matrix in this buffer.
  gl_->glNamedBufferSubData(uniformsBuffer_, 0, sizeof(Uniforms), &uniforms);
  gl_->glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniformsBuffer_);
  gl_->glUseProgram(p.splat);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, drawnBuffer_);
  gl_->glBindBuffer(GL_DRAW_INDIRECT_BUFFER, splatDrawArgumentsBuffer_);
  // The null pointer is offset 0 in the bound indirect buffer, so the GPU takes the counts written
  // by the last count pass.
  gl_->glDrawArraysIndirect(GL_TRIANGLES, nullptr);
  // Overlays are world coordinates: a copy of the uniforms with the identity model matrix.
  Uniforms overlay = uniforms;
  overlay.modelMatrix = Mat4::identity();
  // GL keeps commands in order, so the splat draw above still sees the former contents.
  gl_->glNamedBufferSubData(uniformsBuffer_, 0, sizeof(Uniforms), &overlay);
  gl_->glUseProgram(p.line);
  // These pointers only switch a set on or off; the vertices drawn are those last given to
  // uploadOverlay.
  const std::vector<GaussianSplatCameraLineVertex>* sets[3] = {overlays.groundGrid, overlays.cameraLines,
                                                               overlays.transformAxes};
  for (int i = 0; i < 3; ++i) {
    if (!sets[i] || !overlayBuffers_[i] || overlayCounts_[i] <= 0) continue;
    gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, overlayBuffers_[i]);
    gl_->glDrawArrays(GL_LINES, 0, GLsizei(overlayCounts_[i]));
  }
  if (overlays.focusPoint) {
    gl_->glUseProgram(p.focus);
    gl_->glProgramUniform4f(p.focus, 0, overlays.focusPoint->x, overlays.focusPoint->y, overlays.focusPoint->z, 0);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // Bindings return to 0 and blending to off, not to what the caller had set.
  gl_->glUseProgram(0);
  gl_->glBindVertexArray(0);
  gl_->glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
  gl_->glDisable(GL_BLEND);
}

// Draws the sorted splats into a single pixel that stands for the clicked point and reads a world
// position from its colour. The result is nullopt when nothing is hit or no sort is available. The
// framebuffer and viewport are put back afterwards.
std::optional<Float3> SplatGLRenderer::pickWorldPosition(const Uniforms& uniforms, Float3 forward,
                                                         const GaussianSplatSortSignature& signature, float u, float v) {
  if (!gl_ || !programs_ || splatCount_ <= 0) return std::nullopt;
  if (!encodeDepthSort(uniforms, forward, signature)) return std::nullopt;
  if (!pickFramebuffer_) {
    gl_->glCreateTextures(GL_TEXTURE_2D, 1, &pickColor_);
    gl_->glTextureStorage2D(pickColor_, 1, GL_RGBA32F, 1, 1);
    gl_->glCreateTextures(GL_TEXTURE_2D, 1, &pickDepth_);
    gl_->glTextureStorage2D(pickDepth_, 1, GL_DEPTH_COMPONENT32F, 1, 1);
    gl_->glCreateFramebuffers(1, &pickFramebuffer_);
    gl_->glNamedFramebufferTexture(pickFramebuffer_, GL_COLOR_ATTACHMENT0, pickColor_, 0);
    gl_->glNamedFramebufferTexture(pickFramebuffer_, GL_DEPTH_ATTACHMENT, pickDepth_, 0);
    if (gl_->glCheckNamedFramebufferStatus(pickFramebuffer_, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return std::nullopt;
  }
  GLint previousFramebuffer = 0, viewport[4] = {};
  gl_->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
  gl_->glGetIntegerv(GL_VIEWPORT, viewport);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, pickFramebuffer_);
  gl_->glViewport(0, 0, 1, 1);
  const float clearColour[4] = {0, 0, 0, 0};
  const float clearDepth = 1;
  // Clearing the depth obeys this mask, so it must be on first.
  gl_->glDepthMask(GL_TRUE);
  gl_->glClearNamedFramebufferfv(pickFramebuffer_, GL_COLOR, 0, clearColour);
  gl_->glClearNamedFramebufferfv(pickFramebuffer_, GL_DEPTH, 0, &clearDepth);
  gl_->glEnable(GL_DEPTH_TEST);
  // The nearest fragment wins whatever the drawing order. Blending is off so that the pixel holds
  // one position and not a mixture of several.
  gl_->glDepthFunc(GL_LESS);
  gl_->glDisable(GL_BLEND);
  gl_->glDisable(GL_CULL_FACE);
  gl_->glDisable(GL_SCISSOR_TEST);
  PickUniforms pick;
  // Maps 0..1 to -1..1: u = 0.25 becomes -0.5, and 0.5 is the centre.
  pick.clickNDC = {2 * u - 1, 2 * v - 1};
  pick.viewport = uniforms.viewport;
  gl_->glNamedBufferSubData(pickUniformsBuffer_, 0, sizeof pick, &pick);
  gl_->glNamedBufferSubData(uniformsBuffer_, 0, sizeof(Uniforms), &uniforms);
  gl_->glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniformsBuffer_);
  gl_->glBindBufferBase(GL_UNIFORM_BUFFER, 2, pickUniformsBuffer_);
  gl_->glBindVertexArray(vao_);
  gl_->glUseProgram(programs_->pick);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, entryBuffers_[0]);
  gl_->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, drawnBuffer_);
  gl_->glBindTextureUnit(0, splatTexture_);
  gl_->glBindBuffer(GL_DRAW_INDIRECT_BUFFER, splatDrawArgumentsBuffer_);
  gl_->glDrawArraysIndirect(GL_TRIANGLES, nullptr);
  float pixel[4] = {0, 0, 0, 0};
  // Waits until the GPU has finished the draw, so a pick blocks the calling thread.
  gl_->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
  gl_->glUseProgram(0);
  gl_->glBindVertexArray(0);
  gl_->glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
  gl_->glDisable(GL_DEPTH_TEST);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
  gl_->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // Alpha is the mark of a hit: the clear left it at 0. Written as a negated comparison, the test
  // also turns away a NaN alpha.
  if (!(pixel[3] > 0.5f) || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]) || !std::isfinite(pixel[2]))
    return std::nullopt;
  return Float3{pixel[0], pixel[1], pixel[2]};
}

// Runs the radix passes on entries from the CPU and reads the result back. Without GL or programs
// the input comes back in its own order.
std::vector<SortEntry> SplatGLRenderer::sortEntries(const std::vector<SortEntry>& entries) {
  if (!gl_ || !programs_ || entries.empty()) return entries;
  const auto count = static_cast<std::int64_t>(entries.size());
  // Makes prepareSortBuffers replace the entry buffers whatever their size.
  entryCapacity_ = 0;
  prepareSortBuffers(count);
  gl_->glNamedBufferSubData(entryBuffers_[0], 0, GLsizeiptr(entries.size() * sizeof(SortEntry)), entries.data());
  uploadSortUniforms(Uniforms{}, {0, 0, 1}, count);
  runRadixPasses(false);
  gl_->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  std::vector<SortEntry> out(entries.size());
  gl_->glGetNamedBufferSubData(entryBuffers_[0], 0, GLsizeiptr(out.size() * sizeof(SortEntry)), out.data());
  // The entry buffer no longer holds the cloud's order, so the kept sort must not be reused.
  cachedSignature_.reset();
  return out;
}

// Returns what the init kernel wrote for the last sort, before gathering, and blocks until the GPU
// is done.
std::vector<ProjectedSplat> SplatGLRenderer::readProjectedSplats() const {
  std::vector<ProjectedSplat> out(std::size_t(std::max<std::int64_t>(splatCount_, 0)));
  if (out.empty()) return out;
  gl_->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl_->glGetNamedBufferSubData(projectedBuffer_, 0, GLsizeiptr(out.size() * sizeof(ProjectedSplat)), out.data());
  return out;
}

// Gives splatCount_ entries, not just the visible ones, from the buffer where the even number of
// passes ends.
std::vector<SortEntry> SplatGLRenderer::readSortedEntries() const {
  std::vector<SortEntry> out(std::size_t(std::max<std::int64_t>(splatCount_, 0)));
  if (out.empty()) return out;
  gl_->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl_->glGetNamedBufferSubData(entryBuffers_[0], 0, GLsizeiptr(out.size() * sizeof(SortEntry)), out.data());
  return out;
}

// Reads drawArgumentsBuffer_, while the splat and pick draws take their counts from
// splatDrawArgumentsBuffer_. The values mean something only after a depth sort has run.
DrawArraysIndirectCommand SplatGLRenderer::readDrawArguments() const {
  DrawArraysIndirectCommand out;
  gl_->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl_->glGetNamedBufferSubData(drawArgumentsBuffer_, 0, sizeof out, &out);
  return out;
}

}  // namespace ot
