#pragma once
// The review's unit: one registered photo of a finished reconstruction with its verdict
// (connected, review, gap) and a short reason, in the route's order; the rules that judge it; the
// finder of its image file; and the small derived values the path review shows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace ot {

enum class ReconstructionReviewFrameState { connected = 0, review = 1, gap = 2 };

std::optional<ReconstructionReviewFrameState> reviewFrameStateFromRaw(int raw);

struct ReconstructionReviewFrame {
  std::int64_t id = 0;
  std::int64_t index = 0;
  SparseReconstruction::Camera camera;
  std::optional<std::filesystem::path> imageURL;
  std::optional<std::filesystem::path> accessURL;
  ReconstructionReviewFrameState state = ReconstructionReviewFrameState::connected;
  std::optional<std::string> reason;
  bool operator==(const ReconstructionReviewFrame&) const = default;
};

using ImageHealthMap = std::map<std::string, ReconstructionImageHealth, std::less<>>;

namespace review_reason {
inline constexpr char alignmentDisagrees[] = "Photo alignment disagrees here";
inline constexpr char pathSlipped[] = "Path may have slipped here";
inline constexpr char spacingChanges[] = "Path spacing changes here";
inline constexpr char notEnoughOverlap[] = "Photos may not overlap enough";
inline constexpr char anotherPass[] = "This area may need another pass";
}  // namespace review_reason

// The pill of a state: its symbol and the text shown when the frame has no reason.
struct ReviewStateAppearance {
  const char* symbol;
  const char* defaultText;
};
ReviewStateAppearance reviewStateAppearance(ReconstructionReviewFrameState state);

// Camera ids at both ends of every step longer than 3.5 times the median positive step.
std::set<std::int64_t> pathSpacingJumpCameraIDs(const std::vector<SparseReconstruction::Camera>& ordered);

struct ReviewVerdict {
  ReconstructionReviewFrameState state;
  std::optional<std::string> reason;
  bool operator==(const ReviewVerdict&) const = default;
};
ReviewVerdict reviewFrameVerdict(const SparseReconstruction::Camera& camera, const ImageHealthMap& health,
                                 const std::set<std::int64_t>& jumps);

// True for a relative name whose every component is a plain name: not empty, not absolute, and
// without "." or ".." or empty components. Only such names may be looked up in the folders.
bool isSafeReviewImageName(std::string_view normalizedName);

// The photo's file: the first existing candidate (the name, then its leaf) in the image folder,
// then "Media/ReviewedImages", "Training/Vrenna/input-dataset/images" and
// "Reconstruction/GLOMAP/images" of the project; else the name inside the image folder. A name
// that could reach outside those folders resolves to nothing.
std::optional<std::filesystem::path> resolveReviewImageURL(std::string_view imageName,
                                                           const std::optional<std::filesystem::path>& imageDirectory,
                                                           const std::optional<std::filesystem::path>& projectFolder);

// The cameras in Finder order of their image names, ties by id.
std::vector<SparseReconstruction::Camera> orderReviewCameras(std::vector<SparseReconstruction::Camera> cameras);

// The frames of every camera but those whose names (with slashes) `excludedImageNames` holds: a
// photo left out is left out by its own path, never by its file name, which another folder's
// photo may share.
std::vector<ReconstructionReviewFrame> makeReviewFrames(const SparseReconstruction& reconstruction,
                                                        const std::optional<std::filesystem::path>& projectFolder,
                                                        const std::optional<std::filesystem::path>& imageDirectory,
                                                        const std::optional<ReconstructionHealthReport>& report,
                                                        const std::set<std::string>& excludedImageNames);

// Rebuild key of the frames: project, image folder, camera and point counts, the report's time
// stamp and the sorted excluded names, joined by "::".
std::string reviewFramesTaskKey(const std::optional<std::filesystem::path>& projectFolder,
                                const std::optional<std::filesystem::path>& imageDirectory,
                                const SparseReconstruction& reconstruction,
                                const std::optional<ReconstructionHealthReport>& report,
                                const std::set<std::string>& excludedImageNames);

// Position of the shown frame: the selected one, else the middle (count / 2); none when empty.
std::optional<std::size_t> selectedReviewFrameIndex(const std::vector<ReconstructionReviewFrame>& frames,
                                                    std::optional<std::int64_t> selectedCameraID);

// The image folder the result preview hands the review: "images" beside the model's folder when
// it exists, else "Reconstruction/GLOMAP/images" of the project; none without a model location
// or for a "usdz" model.
std::optional<std::filesystem::path> reviewImageDirectory(const std::filesystem::path& projectFolder,
                                                          const std::optional<std::filesystem::path>& modelLocation);

// Where the path review's three parts go, for the size it is offered.
struct PathReviewLayout {
  bool isWide = false;
  double contentHeight = 0;
  double heroHeight = 0;
  double routeWidth = 0;   // wide: the route panel's width; narrow: the full width
  double routeHeight = 0;  // narrow: the route panel's height; wide: contentHeight
  double stripHeight = 0;
};
PathReviewLayout pathReviewLayout(double width, double height);

}  // namespace ot
