#pragma once
// The viewer's GPU side on OpenGL 4.5 core: the compiled programs (one set per context share
// group, in a process-wide table), the cloud's buffers (splats and coefficients as texture
// buffers, the rest as storage buffers), the projection and 8-bit radix depth sort with its
// reuse rule, the splat, overlay and focus-marker draws, and the 1 x 1 pick pass. It lives on
// the render thread with its context current; it knows nothing of Qt Quick.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/viewer/gpu_records.h"
#include "app/viewer/splat_cloud.h"

class QOpenGLFunctions_4_5_Core;

namespace ot {

struct SplatGLPrograms;

struct GaussianSplatSortSignature {
  std::uint64_t cloudGeneration = 0;
  std::uint64_t cameraRevision = 0;
  std::int64_t drawableWidth = 0;
  std::int64_t drawableHeight = 0;
  friend bool operator==(const GaussianSplatSortSignature&, const GaussianSplatSortSignature&) = default;
};

struct SplatFrameOverlays {
  const std::vector<GaussianSplatCameraLineVertex>* groundGrid = nullptr;  // drawn when set and non-empty
  const std::vector<GaussianSplatCameraLineVertex>* cameraLines = nullptr;
  const std::vector<GaussianSplatCameraLineVertex>* transformAxes = nullptr;
  std::optional<Float3> focusPoint;  // orbit mode without the tour
};

class SplatGLRenderer {
 public:
  // Requires a current 4.5 core context; builds (or reuses) the programs of its share group.
  SplatGLRenderer();
  ~SplatGLRenderer();
  SplatGLRenderer(const SplatGLRenderer&) = delete;
  SplatGLRenderer& operator=(const SplatGLRenderer&) = delete;

  bool hasPrograms() const;
  // Why the renderer cannot draw (for the person, shown in place of the splats); empty when it can.
  const std::string& failure() const { return failure_; }
  // Tests: the shader library lacks this file from now on ("" brings every file back).
  static void hideShaderFileForTesting(std::string name);
  void uploadCloud(const GaussianSplatCloud& cloud, std::uint64_t generation);
  void uploadOverlay(int which, const std::vector<GaussianSplatCameraLineVertex>& vertices);  // 0 grid, 1 cameras, 2 axes
  const SortSizing& sizing() const { return sizing_; }

  // Sorts unless the signature equals the cached one; returns false when there is nothing to
  // draw. `encodedSort` tells whether a sort was encoded.
  bool encodeDepthSort(const Uniforms& uniforms, Float3 forward, const GaussianSplatSortSignature& signature,
                       bool* encodedSort = nullptr);
  // Clears to opaque black and draws into the bound framebuffer (viewport set by the caller).
  void renderFrame(const Uniforms& uniforms, Float3 forward, const GaussianSplatSortSignature& signature,
                   const SplatFrameOverlays& overlays);
  // The world position of the nearest splat under the normalized point (0..1, y up), if any.
  std::optional<Float3> pickWorldPosition(const Uniforms& uniforms, Float3 forward,
                                          const GaussianSplatSortSignature& signature, float u, float v);
  void invalidateSort() { cachedSignature_.reset(); }

  // Test hooks: the radix passes over given entries, and the last sort's read-backs.
  std::vector<SortEntry> sortEntries(const std::vector<SortEntry>& entries);
  std::vector<ProjectedSplat> readProjectedSplats() const;
  std::vector<SortEntry> readSortedEntries() const;
  DrawArraysIndirectCommand readDrawArguments() const;

 private:
  void prepareSortBuffers(std::int64_t count);
  // The last pass also writes the visible count and the draw records when `writesDrawCounts`.
  void runRadixPasses(bool writesDrawCounts);
  void dispatchPerSplat(std::int64_t count);
  void uploadSortUniforms(const Uniforms& uniforms, Float3 forward, std::int64_t count);
  void releaseCloud();

  QOpenGLFunctions_4_5_Core* gl_ = nullptr;
  std::shared_ptr<const SplatGLPrograms> programs_;
  std::string failure_;
  std::uint32_t vao_ = 0;
  std::uint32_t uniformsBuffer_ = 0, sortUniformsBuffer_ = 0, pickUniformsBuffer_ = 0;
  std::uint32_t splatBuffer_ = 0, splatTexture_ = 0, restBuffer_ = 0, restTexture_ = 0;
  std::uint32_t dummyRestBuffer_ = 0, dummyRestTexture_ = 0;
  std::uint32_t entryBuffers_[2] = {0, 0};
  std::uint32_t histogramBuffer_ = 0, groupOffsetBuffer_ = 0, bucketOffsetBuffer_ = 0;
  std::uint32_t countProgressBuffer_ = 0;  // work-groups counted in the running pass; the last one scans
  std::uint32_t visibleCountBuffer_ = 0, drawArgumentsBuffer_ = 0, projectedBuffer_ = 0;
  // The splats' own draw: three triangle-list vertices per visible splat, one instance, reading
  // the visible splats' projected records copied into draw order.
  std::uint32_t splatDrawArgumentsBuffer_ = 0, drawnBuffer_ = 0;
  std::uint32_t overlayBuffers_[3] = {0, 0, 0};
  std::int64_t overlayCounts_[3] = {0, 0, 0};
  std::uint32_t pickFramebuffer_ = 0, pickColor_ = 0, pickDepth_ = 0;
  std::int64_t splatCount_ = 0;
  std::int64_t entryCapacity_ = 0;
  std::int32_t sortUniformStride_ = 256;
  SortSizing sizing_;
  std::optional<GaussianSplatSortSignature> cachedSignature_;
};

}  // namespace ot
