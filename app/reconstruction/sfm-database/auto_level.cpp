/*
 * Turns a sparse model upright by rotating its cameras and points so that the estimated up
 * direction becomes +Y. Camera poses are read first and paired with the accelerometer vectors of
 * their photos; many guesses at the sensor's axes are then tried, and the one the photos agree on
 * best supplies the up vector. When gravity is too weak, the vertical estimated from the camera
 * poses stands in. One quaternion then drives both file writers, which must succeed or fail
 * together, since cameras and points share one world frame. Apart from a missing model, outcomes
 * are also recorded in a JSON report.
 */
#include "app/reconstruction/sfm-database/auto_level.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/number_format.h"
#include "app/reconstruction/sparse-model/streamed_file_writer.h"
#include "app/reconstruction/sfm-database/photo_exif.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Cosine of 25 degrees. Two unit directions agree when their dot product reaches it; the search
// for a consensus and the later choice of inliers share this limit.
constexpr double kCos25 = 0.9063077870366499;
// The largest angle between the photos' gravity up and the cameras' mean image-up that is
// trusted: beyond it a mapping of the accelerometer's axes is more likely wrong than the capture
// tilted that far.
constexpr double kLargestGravityTurnDegrees = 78;

double dot(const LevelVector& a, const LevelVector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const LevelVector& v) { return std::sqrt(dot(v, v)); }
LevelVector cross(const LevelVector& a, const LevelVector& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// v made unit, or `fallback` when it is 1e-6 long or less.
LevelVector unitOr(const LevelVector& v, const LevelVector& fallback) {
  const double l = norm(v);
  // Written as a negated comparison so that a NaN length also takes the fallback.
  if (!(l > 1e-6)) return fallback;
  return {v[0] / l, v[1] / l, v[2] / l};
}
// Doubles as the "no direction" marker: it is passed to unitOr as the fallback and the result is
// compared with it.
constexpr LevelVector kZero{0, 0, 0};

double quaternionNorm(const LevelQuaternion& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }
LevelQuaternion unitQuaternion(const LevelQuaternion& q) {
  const double l = quaternionNorm(q);
  if (!(l > 1e-6)) return {};
  return {q.w / l, q.x / l, q.y / l, q.z / l};
}
// Hamilton product: the rotation a * b applies b first, then a. With a = (0,1,0,0) and b =
// (0,0,1,0) in w, x, y, z order the result is (0,0,0,1).
LevelQuaternion multiply(const LevelQuaternion& a, const LevelQuaternion& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Copies the value's bytes in host order, which matches the little-endian reader on little-endian
// hosts. T must be trivially copyable.
template <typename T>
void appendValue(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

ReconstructionAutoLevelResult skipped(std::string reason, std::int64_t samples, std::int64_t accepted,
                                      std::int64_t registered, double confidence, double rotation) {
  return {ReconstructionAutoLevelResult::Status::skipped, std::move(reason), samples, accepted, registered, confidence,
          rotation};
}

}  // namespace

// The mean is not made unit, so cameras that face opposite ways up cancel toward zero and callers
// can test for that. The divisor is at least 1, so no samples give the zero vector instead of NaN.
LevelVector meanCameraImageUp(const std::vector<GravitySample>& samples) {
  LevelVector sum{};
  for (const auto& sample : samples) {
    const auto& q = sample.record.q;
    const auto up = colmapCameraAxes(q.w, q.x, q.y, q.z).up;
    for (std::size_t k = 0; k < 3; ++k) sum[k] += up[k];
  }
  const double n = static_cast<double>(std::max<std::size_t>(samples.size(), 1));
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Keeps the file's record order and every field, observations included, because
// writeLeveledImagesFile rebuilds the whole file from these records.
std::vector<AutoLevelImageRecord> readAutoLevelImages(const fs::path& imagesFile) {
  const auto bytes = readSparseModelFile(imagesFile);
  COLMAPBinaryCursor cursor(bytes, imagesFile);
  const auto count = cursor.readCount();
  std::vector<AutoLevelImageRecord> records;
  records.reserve(cursor.reservation(count, 8192, 65));
  for (std::int64_t i = 0; i < count; ++i) {
    const auto stored = readImageRecord(cursor);
    AutoLevelImageRecord record;
    record.imageID = stored.imageID;
    // Made unit here, so the later rotation arithmetic can rely on it; only a degenerate stored
    // quaternion is replaced by the default one.
    record.q = unitQuaternion({stored.qw, stored.qx, stored.qy, stored.qz});
    record.translation = {stored.tx, stored.ty, stored.tz};
    record.cameraID = stored.cameraID;
    record.imageName = stored.imageName;
    record.observations.reserve(stored.observations.size());
    for (const auto& o : stored.observations) record.observations.push_back({o.x, o.y, o.pointID});
    records.push_back(std::move(record));
  }
  return records;
}

// Takes the first three numbers and returns them as a unit vector, or none when their length is
// not finite or lies outside 0.45 to 1.65. The text "(0.0, -0.98, 0.1)" has length 0.985 and gives
// about (0, -0.995, 0.102); the vector (0, -9.81, 0) is refused.
std::optional<LevelVector> parseAccelerationVector(const AccelerationValue& value) {
  std::vector<double> numbers;
  if (const auto* doubles = std::get_if<std::vector<double>>(&value)) {
    numbers = *doubles;
  } else if (const auto* floats = std::get_if<std::vector<float>>(&value)) {
    numbers.assign(floats->begin(), floats->end());
  } else {
    auto text = std::get<std::string>(value);
    for (auto& c : text)
      if (c == ',' || c == '(' || c == ')') c = ' ';
    std::istringstream pieces(text);
    pieces.imbue(std::locale::classic());
    for (std::string piece; pieces >> piece;) {
      char* end = nullptr;
      const double number = std::strtod(piece.c_str(), &end);
      // A piece counts only when strtod consumed all of it, so labels drop out: "x 0 y -1 z 0"
      // yields 0, -1, 0.
      if (end == piece.c_str() + piece.size()) numbers.push_back(number);
    }
  }
  if (numbers.size() < 3) return std::nullopt;
  const LevelVector v{numbers[0], numbers[1], numbers[2]};
  const double length = norm(v);
  if (!std::isfinite(length) || length < 0.45 || length > 1.65) return std::nullopt;
  return LevelVector{v[0] / length, v[1] / length, v[2] / length};
}

// Absent metadata, an unusable vector and a standard exception all end as none, so an unreadable
// photo costs one sample and does not stop the levelling.
std::optional<ReconstructionAutoLevelMetadata> readAutoLevelMetadata(const fs::path& imageFile) {
  try {
    const auto block = readExifBlock(imageFile);
    if (!block) return std::nullopt;
    const auto exif = parseExif(*block);
    if (!exif.accelerationVector) return std::nullopt;
    const auto& a = *exif.accelerationVector;
    const auto vector = parseAccelerationVector(std::vector<double>{a[0], a[1], a[2]});
    if (!vector) return std::nullopt;
    return ReconstructionAutoLevelMetadata{*vector, exif.orientation};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Pairs each record with its photo's metadata. Records are skipped, never reported, when the photo
// is absent, its name leads outside the images folder or the reader returns none, so the result
// can be shorter than the input and even empty.
std::vector<GravitySample> collectGravitySamples(const std::vector<AutoLevelImageRecord>& records,
                                                 const fs::path& imagesFolder,
                                                 const AutoLevelMetadataReader& metadataReader) {
  std::vector<GravitySample> samples;
  const auto root = imagesFolder.lexically_normal().string();
  const auto trimmedRoot = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
  for (const auto& record : records) {
    const auto& name = record.imageName;
    // An absolute name would make the path operator discard imagesFolder, and an embedded NUL
    // would cut the path short at the system call.
    if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') continue;
    auto candidate = (imagesFolder / fs::path(name)).lexically_normal().string();
    if (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    // The slash after the root matters: with the root "/data/images", the plain prefix would also
    // accept "/data/images2/a.jpg". A name such as "../other/a.jpg" has already been normalised to
    // "/data/other/a.jpg" and fails here.
    if (candidate != trimmedRoot && !candidate.starts_with(trimmedRoot + "/")) continue;
    std::error_code error;
    // The error-code overload treats a file system error as an absent photo instead of throwing.
    if (!fs::exists(candidate, error)) continue;
    auto metadata = metadataReader(candidate);
    if (!metadata) continue;
    samples.push_back({record, *metadata});
  }
  return samples;
}

// A fifth of n, held between 4 and 12: 10 gives 4, 37 gives 7, 500 gives 12. It is applied twice,
// to the registered images before gravity is tried and to the collected samples within each
// mapping.
std::int64_t minimumGravitySampleCount(std::int64_t n) {
  if (n <= 19) return 4;
  return std::min<std::int64_t>(n / 5, 12);
}

// Builds 2 modes x 6 axis orders x 8 sign choices = 96 mappings, once. Half of the axis and sign
// choices are mirror images, not rotations. The order matters on ties: the raw mappings come
// first, and the later stable sort keeps them ahead of equal adjusted ones.
const std::vector<CameraGravityTransform>& cameraGravityTransforms() {
  static const std::vector<CameraGravityTransform> transforms = [] {
    std::vector<CameraGravityTransform> list;
    const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const double signPairs[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto mode : {CameraGravityTransform::OrientationMode::raw, CameraGravityTransform::OrientationMode::exifAdjusted})
      for (const auto& axis : axes)
        for (const double signX : {-1.0, 1.0})
          for (const auto& signs : signPairs)
            list.push_back({axis[0], axis[1], axis[2], signX, signs[0], signs[1], mode});
    return list;
  }();
  return transforms;
}

// Picks and signs the sensor axes, then, in the adjusted mode, turns the vector about the camera's
// z axis by the photo's EXIF orientation. Orientation 6 takes (0,-1,0) to (-1,0,0). The mirrored
// orientations 4, 5 and 7 get the same turn as 3, 8 and 6; 0, 1 and 2, or no orientation, change
// nothing.
std::optional<LevelVector> cameraFrameGravity(const ReconstructionAutoLevelMetadata& metadata,
                                              const CameraGravityTransform& t) {
  const auto& a = metadata.accelerationVector;
  LevelVector g{a[static_cast<std::size_t>(t.axisForCameraX)] * t.signX,
                a[static_cast<std::size_t>(t.axisForCameraY)] * t.signY,
                a[static_cast<std::size_t>(t.axisForCameraZ)] * t.signZ};
  const auto o = metadata.exifOrientation;
  if (t.orientationMode == CameraGravityTransform::OrientationMode::exifAdjusted && o && *o >= 0 && *o <= 8) {
    const double gx = g[0], gy = g[1];
    if (*o == 3 || *o == 4) g = {-gx, -gy, g[2]};
    else if (*o == 6 || *o == 7) g = {gy, -gx, g[2]};
    else if (*o == 5 || *o == 8) g = {-gy, gx, g[2]};
  }
  if (!(norm(g) > 1e-6)) return std::nullopt;
  return unitOr(g, kZero);
}

// The pose rotates world into camera, so its transpose, applied here by summing the rows weighted
// by g, takes a camera vector back to the world. A degenerate pose yields the zero vector, which
// stays in the list but can never be an inlier, so it lowers the inlier fraction.
LevelVector worldGravityDirection(const AutoLevelImageRecord& record, const LevelVector& g) {
  const auto r = colmapRotationMatrix(record.q.w, record.q.x, record.q.y, record.q.z);
  std::array<LevelVector, 3> rows;
  for (int i = 0; i < 3; ++i) rows[static_cast<std::size_t>(i)] = unitOr(r[static_cast<std::size_t>(i)], kZero);
  LevelVector w{};
  for (std::size_t j = 0; j < 3; ++j) w[j] = rows[0][j] * g[0] + rows[1][j] * g[1] + rows[2][j] * g[2];
  return unitOr(w, kZero);
}

// Returns the mean direction when the vectors agree well enough, otherwise the single input vector
// with the most neighbours within 25 degrees. With 75 vectors along +Y and 25 along -Y the mean is
// only 0.5 long, so a +Y vector wins with a support of 75. Without this second way the outliers
// would drag the answer.
std::optional<LevelVector> robustMeanDirection(const std::vector<LevelVector>& vectors) {
  if (vectors.empty()) return std::nullopt;
  const std::size_t n = vectors.size();
  LevelVector sum{};
  for (const auto& v : vectors)
    for (std::size_t k = 0; k < 3; ++k) sum[k] += v[k];
  if (norm(sum) / static_cast<double>(std::max<std::size_t>(n, 1)) >= 0.66) return unitOr(sum, kZero);
  std::vector<std::size_t> candidates;
  // Above 256 vectors, 256 evenly spaced ones stand as candidates, first and last included, which
  // bounds the work to 256 passes over the list. For n = 511 that is every second vector.
  if (n <= 256) {
    for (std::size_t i = 0; i < n; ++i) candidates.push_back(i);
  } else {
    for (std::size_t i = 0; i < 256; ++i)
      candidates.push_back(static_cast<std::size_t>(std::round(static_cast<double>(n - 1) / 255.0 * static_cast<double>(i))));
  }
  std::size_t best = candidates.front();
  // Starts below any real count, so the first candidate is always taken, even one with no support.
  std::int64_t bestSupport = -1;
  double bestWeight = 0;
  for (const auto c : candidates) {
    std::int64_t support = 0;
    double weight = 0;
    for (const auto& v : vectors) {
      const double d = dot(vectors[c], v);
      if (d >= kCos25) {
        ++support;
        weight += d;
      }
    }
    // Equal support is decided by the larger sum of cosines, the tighter cluster; a full tie keeps
    // the earlier candidate.
    if (support > bestSupport || (support == bestSupport && weight > bestWeight)) {
      best = c;
      bestSupport = support;
      bestWeight = weight;
    }
  }
  return vectors[best];
}

// Tests one axis mapping: a right one brings the photos' gravity to nearly the same world
// direction, a wrong one scatters it as the cameras turn. Confidence is the inlier fraction times
// the length of the inliers' mean: 8 inliers of 10 with a mean length of 0.95 give 0.8 x 0.95 =
// 0.76.
std::optional<UpEstimate> estimateUpForTransform(const std::vector<GravitySample>& samples,
                                                 const CameraGravityTransform& transform) {
  const auto need = minimumGravitySampleCount(static_cast<std::int64_t>(samples.size()));
  std::vector<LevelVector> directions;
  for (const auto& sample : samples)
    if (const auto g = cameraFrameGravity(sample.metadata, transform))
      directions.push_back(worldGravityDirection(sample.record, *g));
  if (static_cast<std::int64_t>(directions.size()) < need) return std::nullopt;
  const auto d = robustMeanDirection(directions);
  if (!d) return std::nullopt;
  std::vector<LevelVector> inliers;
  for (const auto& v : directions)
    if (dot(*d, v) >= kCos25) inliers.push_back(v);
  if (static_cast<std::int64_t>(inliers.size()) < need) return std::nullopt;
  LevelVector sum{};
  for (const auto& v : inliers)
    for (std::size_t k = 0; k < 3; ++k) sum[k] += v[k];
  const double concentration = norm(sum) / static_cast<double>(inliers.size());
  const double inlierFraction = static_cast<double>(inliers.size()) / static_cast<double>(directions.size());
  // Both limits must hold, and the negated form also refuses NaN. The lowest confidence that
  // passes is about 0.58, so an estimate returned from here can still fall short of the 0.72 that
  // autoLevelReconstruction asks for.
  if (!(concentration >= 0.88 && inlierFraction >= 0.66)) return std::nullopt;
  const auto m = unitOr(sum, kZero);
  if (m == kZero) return std::nullopt;
  UpEstimate estimate;
  // The mean points along gravity, so up is its opposite.
  estimate.upVector = {-m[0], -m[1], -m[2]};
  estimate.confidence = inlierFraction * concentration;
  estimate.inlierCount = static_cast<std::int64_t>(inliers.size());
  estimate.validCount = static_cast<std::int64_t>(directions.size());
  estimate.concentration = concentration;
  estimate.inlierFraction = inlierFraction;
  // The y component of a unit vector, hence the cosine of its angle to the present +Y.
  estimate.currentUpAgreement = estimate.upVector[1];
  return estimate;
}

// Tries every mapping and returns the best, or none when no mapping holds or a near equal one
// points elsewhere.
std::optional<UpEstimate> estimateUpFromGravity(const std::vector<GravitySample>& samples) {
  std::vector<UpEstimate> estimates;
  for (const auto& transform : cameraGravityTransforms())
    if (auto estimate = estimateUpForTransform(samples, transform)) estimates.push_back(*estimate);
  // Every mapping has a twin with all three signs turned that fits the photos exactly as well and
  // points the other way, so gravity alone cannot tell up from down. The cameras can: people hold
  // them roughly upright, so the twin whose up leans against the cameras' image-up is dropped
  // before the mappings are ranked and compared as rivals. When the cameras lean neither way both
  // twins stay, and the rival rule below refuses the pair.
  const auto cameraUp = meanCameraImageUp(samples);
  // Without this test a zero mean would make each dot product 0 and erase every estimate.
  if (norm(cameraUp) > 1e-6)
    std::erase_if(estimates, [&](const UpEstimate& e) { return dot(e.upVector, cameraUp) <= 0; });
  if (estimates.empty()) return std::nullopt;
  // Agreement with the present +Y can shift the score by at most 0.2 between two estimates, as
  // much as 0.02 of confidence. So 0.885 with agreement 1 scores 8.95 and beats 0.90 with
  // agreement -1, which scores 8.9.
  const auto score = [](const UpEstimate& e) { return 10 * e.confidence + 0.1 * e.currentUpAgreement; };
  std::ranges::stable_sort(estimates, [&](const auto& a, const auto& b) { return score(a) > score(b); });
  const auto& best = estimates[0];
  // A runner-up within 0.04 of the best confidence must point within 8 degrees of it: 0.90 against
  // 0.87 at 10 degrees gives none, while 0.90 against 0.85 stands. Raw and adjusted mappings
  // coincide when no photo has an orientation; their angle is 0, so such duplicates do no harm.
  if (estimates.size() > 1 && estimates[1].confidence >= best.confidence - 0.04) {
    const auto u1 = unitOr(best.upVector, kZero), u2 = unitOr(estimates[1].upVector, kZero);
    if (u1 == kZero || u2 == kZero) return std::nullopt;
    // Rounding can carry the dot product of unit vectors just past 1, where acos gives NaN; the
    // comparison below would then be false and let the pair through.
    const double angle = std::acos(std::clamp(dot(u1, u2), -1.0, 1.0)) * 180 / std::numbers::pi;
    if (angle >= 8) return std::nullopt;
  }
  return best;
}

// Passes on only each camera's up and right axes, narrowed to float; positions play no part in
// this estimate.
std::vector<GaussianSplatAlignmentCamera> autoLevelAlignmentCameras(const std::vector<AutoLevelImageRecord>& records) {
  std::vector<GaussianSplatAlignmentCamera> cameras;
  cameras.reserve(records.size());
  for (const auto& record : records) {
    const auto axes = colmapCameraAxes(record.q.w, record.q.x, record.q.y, record.q.z);
    const auto toFloat = [](const Vector3& v) {
      return Float3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    };
    cameras.push_back({toFloat(axes.up), toFloat(axes.right)});
  }
  return cameras;
}

// The shortest rotation that takes one direction to the other. A direction without length counts
// as +Y, so two such inputs give no turn.
LevelQuaternion levelQuaternion(const LevelVector& from, const LevelVector& to) {
  const auto u = unitOr(from, {0, 1, 0}), v = unitOr(to, {0, 1, 0});
  const double d = dot(u, v);
  if (d > 0.999999) return {};
  // For opposite directions the cross product vanishes and gives no axis, so a perpendicular one
  // is made with a helper that is not nearly parallel to u. From (0,-1,0) the helper is (1,0,0),
  // the axis comes out as (0,0,1) and the result is a half turn about z.
  if (d < -0.999999) {
    const LevelVector helper = std::abs(u[1]) < 0.9 ? LevelVector{0, 1, 0} : LevelVector{1, 0, 0};
    const auto axis = unitOr(cross(u, helper), {0, 1, 0});
    return {0, axis[0], axis[1], axis[2]};
  }
  // Making (1 + cosine, cross product) unit halves the angle, as a quaternion needs. From (1,0,0)
  // to (0,1,0) this is (1,0,0,1), then (0.707,0,0,0.707): 90 degrees about z.
  const auto c = cross(u, v);
  const LevelQuaternion q{1 + d, c[0], c[1], c[2]};
  if (!(quaternionNorm(q) > 1e-6)) return {};
  return unitQuaternion(q);
}

// Each camera rotation q becomes q times the conjugate of r. A point turned by r is thus turned
// back before the old rotation applies, so its camera coordinates stay the same, and translations
// and observations are written unchanged. This holds only if the points file is turned by the same
// r.
std::string writeLeveledImagesFile(const std::vector<AutoLevelImageRecord>& records, const LevelQuaternion& r) {
  const auto c = unitQuaternion({r.w, -r.x, -r.y, -r.z});
  std::string out;
  std::size_t bytes = 8;  // the file's size is known ahead: one allocation for the whole file
  // One record is the id, seven doubles, the camera id, the name with its terminator, the
  // observation count and 24 bytes per observation. "a.jpg" with 2 observations takes 4 + 56 + 4 +
  // 6 + 8 + 48 = 126 bytes.
  for (const auto& record : records) bytes += 4 + 7 * 8 + 4 + record.imageName.size() + 1 + 8 + 24 * record.observations.size();
  out.reserve(bytes);
  appendValue(out, static_cast<std::uint64_t>(records.size()));
  for (const auto& record : records) {
    const auto q = unitQuaternion(multiply(record.q, c));
    appendImageRecord(out, {record.imageID, q.w, q.x, q.y, q.z, record.translation[0], record.translation[1],
                            record.translation[2], record.cameraID, record.imageName, [&] {
                              std::vector<COLMAPImageObservation> observations;
                              observations.reserve(record.observations.size());
                              for (const auto& o : record.observations) observations.push_back({o.x, o.y, o.pointID});
                              return observations;
                            }()});
  }
  return out;
}

// Streams the points to the descriptor with only their positions changed; ids, colours, errors and
// tracks are copied byte for byte. r must be a unit quaternion, or the rotation below would
// distort the positions.
void rewriteLeveledPointsFile(const fs::path& pointsFile, const LevelQuaternion& r, int destination) {
  const auto bytes = readSparseModelFile(pointsFile);
  COLMAPBinaryCursor cursor(bytes, pointsFile);
  const auto count = cursor.readCount();
  StreamedFileWriter out(destination);
  out.appendValue(static_cast<std::uint64_t>(count));
  const LevelVector axis{r.x, r.y, r.z};
  for (std::int64_t i = 0; i < count; ++i) {
    out.appendValue(cursor.readLittleEndianUInt64());
    // Braces guarantee that the three reads happen left to right; as arguments in parentheses
    // their order would be unspecified.
    const LevelVector p{cursor.readDouble(), cursor.readDouble(), cursor.readDouble()};
    const auto t = cross(axis, p);
    const auto tt = cross(axis, t);
    // Rotates without a matrix: p + 2w(a x p) + 2a x (a x p). With r = (0,0,0,1) and p = (1,2,3),
    // t is (-2,1,0) and tt is (-1,-2,0), which gives (-1,-2,3).
    for (std::size_t k = 0; k < 3; ++k) out.appendValue(p[k] + 2 * r.w * t[k] + 2 * tt[k]);
    const auto rest = cursor.offset();
    // Steps over the three colour bytes, the 8-byte error and the track of 8-byte entries just to
    // find where the record ends; the whole stretch is then copied in one piece.
    cursor.skipBytes(3 + 8);
    const auto length = cursor.readCount();
    cursor.skipRecords(length, 8);
    out.append(bytes.data() + rest, cursor.offset() - rest);
  }
  out.finish();
}

// Writes beside the model folder, not in it: for "sparse/0" the report is
// "sparse/auto-level.json". A trailing slash on modelFolder would make its parent the model folder
// itself. The key "estimated_up" is left out when no direction was chosen.
void writeAutoLevelReport(const ReconstructionAutoLevelResult& result, const fs::path& modelFolder,
                          const std::optional<LevelVector>& estimatedUp) {
  try {
    Json report{{"status", result.status == ReconstructionAutoLevelResult::Status::applied ? "applied" : "skipped"},
                {"reason", result.reason},
                {"source", result.reason},
                {"sample_count", result.sampleCount},
                {"accepted_sample_count", result.acceptedSampleCount},
                {"registered_image_count", result.registeredImageCount},
                {"confidence", result.confidence},
                {"rotation_degrees", result.rotationDegrees},
                {"version", 2}};
    if (estimatedUp) report["estimated_up"] = Json::array({(*estimatedUp)[0], (*estimatedUp)[1], (*estimatedUp)[2]});
    writeFileAtomically(modelFolder.parent_path() / "auto-level.json", encodeJson(report));
  } catch (const std::exception&) {
    // The report only describes the outcome; the model is what matters.
  }
}

// Returns undecided or needless levelling as a result with its reason, and leaves the model files
// alone in those cases. A failure while replacing the files is rethrown after the side file has
// been removed.
ReconstructionAutoLevelResult autoLevelReconstruction(const fs::path& modelFolder, const fs::path& imagesFolder,
                                                      const AutoLevelMetadataReader& metadataReader) {
  const auto imagesFile = modelFolder / "images.bin";
  const auto pointsFile = modelFolder / "points3D.bin";
  std::error_code error;
  if (!fs::exists(imagesFile, error) || !fs::exists(pointsFile, error))
    return skipped("missing sparse model", 0, 0, 0, 0, 0);
  const auto records = readAutoLevelImages(imagesFile);
  const auto registered = static_cast<std::int64_t>(records.size());
  if (registered == 0) {
    auto result = skipped("no registered cameras", 0, 0, 0, 0, 0);
    writeAutoLevelReport(result, modelFolder, std::nullopt);
    return result;
  }
  const auto samples = collectGravitySamples(records, imagesFolder, metadataReader);
  const auto sampleCount = static_cast<std::int64_t>(samples.size());
  // Measured against all registered images, so a few photos with metadata cannot speak for a large
  // model: 300 images need 12 samples.
  const auto need = minimumGravitySampleCount(registered);
  std::optional<UpEstimate> estimate;
  if (sampleCount >= need) estimate = estimateUpFromGravity(samples);
  const auto alignment = estimateSceneAlignment(autoLevelAlignmentCameras(records));

  LevelVector up{};
  ReconstructionAutoLevelResult chosen;
  chosen.registeredImageCount = registered;
  bool fromCameras = false;
  // Gravity takes precedence whenever it reaches 0.72, even if the camera vertical is more
  // confident.
  if (estimate && estimate->confidence >= 0.72) {
    up = estimate->upVector;
    chosen.reason = "metadata gravity";
    chosen.sampleCount = estimate->validCount;
    chosen.acceptedSampleCount = estimate->inlierCount;
    chosen.confidence = estimate->confidence;
  } else if (alignment.upAxis && alignment.confidence >= 0.72f) {
    up = {alignment.upAxis->x, alignment.upAxis->y, alignment.upAxis->z};
    chosen.reason = "registered camera vertical";
    chosen.sampleCount = chosen.acceptedSampleCount = registered;
    chosen.confidence = alignment.confidence;
    fromCameras = true;
  } else {
    auto result = skipped(sampleCount < need ? "not enough gravity metadata and camera vertical was ambiguous"
                                             : "gravity evidence was too inconsistent",
                          sampleCount, 0, registered, 0, 0);
    writeAutoLevelReport(result, modelFolder, std::nullopt);
    return result;
  }

  const auto r = levelQuaternion(up, {0, 1, 0});
  const double length = quaternionNorm(r);
  // q and -q are the same rotation, so the absolute value picks the angle of at most 180 degrees;
  // the cap keeps rounding from pushing acos into NaN. A w of 0.966 gives 30 degrees.
  const double cosine = length > 1e-6 ? std::min(std::abs(r.w) / length, 1.0) : 1.0;
  chosen.rotationDegrees = 2 * std::acos(cosine) * 180 / std::numbers::pi;
  // The tool's world frame is usually its first camera's, whose image y points down, so a level
  // scene often needs a half turn: the photos' gravity is trusted by how far it lies from the
  // cameras' own image-up, not by the size of the turn.
  bool unsafe = false;
  // The camera vertical was derived from the cameras, so only the size of the turn is tested.
  // Gravity can be compared with them: if both it and the image-up are (0,-1,0), their angle is 0
  // and the full half turn is allowed.
  if (fromCameras) {
    unsafe = chosen.rotationDegrees > 179.5;
  } else {
    const auto cameraUp = unitOr(meanCameraImageUp(samples), kZero);
    const double agreement = std::clamp(dot(unitOr(up, kZero), cameraUp), -1.0, 1.0);
    unsafe = cameraUp == kZero || std::acos(agreement) * 180 / std::numbers::pi > kLargestGravityTurnDegrees;
  }
  // Checked before the refusal below, so a scene within 1.5 degrees of level is reported as
  // already level whatever the other test found.
  if (chosen.rotationDegrees < 1.5) {
    chosen.reason = "already level " + formatFixed(chosen.rotationDegrees, 1) + " deg";
    writeAutoLevelReport(chosen, modelFolder, up);
    return chosen;
  }
  if (unsafe) {
    chosen.reason = "alignment wanted an unsafe large rotation";
    writeAutoLevelReport(chosen, modelFolder, up);
    return chosen;
  }

  // Both files are written aside and flushed first: the turned points to a hidden file beside
  // the model, the cameras in memory. The old "images.bin" comes back if "points3D.bin" cannot be
  // put in place, so the model never holds turned cameras with unturned points.
  const auto imagesBytes = writeLeveledImagesFile(records, r);
  const auto leveledPoints = modelFolder / ".points3D.bin.leveled";
  try {
    // The points and their permissions come first: a failure in either leaves both model files as
    // they were.
    writeFileAtomically(leveledPoints, [&](int fd) { rewriteLeveledPointsFile(pointsFile, r, fd); });
    fs::permissions(leveledPoints, fs::status(pointsFile).permissions());  // the model file keeps its mode
    // Kept in memory before the overwrite, as the only copy from which the old cameras can be
    // restored.
    const auto oldImages = readSparseModelFile(imagesFile);
    writeFileAtomically(imagesFile, imagesBytes);
    try {
      // Source and target share a folder, so the rename replaces the points in one step instead of
      // copying them.
      fs::rename(leveledPoints, pointsFile);
    } catch (...) {
      try {
        // A failure to restore is swallowed so that the caller gets the rename error that started
        // it.
        writeFileAtomically(imagesFile, oldImages);
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    std::error_code ignored;
    // The error-code overload cannot throw a file system error, which would replace the exception
    // being passed on.
    fs::remove(leveledPoints, ignored);
    throw;
  }
  // Set only once both files are in place, so "applied" always means that the stored model was
  // turned.
  chosen.status = ReconstructionAutoLevelResult::Status::applied;
  writeAutoLevelReport(chosen, modelFolder, up);
  return chosen;
}

ReconstructionAutoLevelResult autoLevelDatasetFolder(const fs::path& datasetFolder) {
  return autoLevelReconstruction(datasetFolder / "sparse" / "0", datasetFolder / "images", readAutoLevelMetadata);
}

// An applied result with 42 accepted of 50 samples reads "Auto-leveled scene using 42 of 50
// metadata samples".
std::string autoLevelSummaryText(const ReconstructionAutoLevelResult& result) {
  if (result.status == ReconstructionAutoLevelResult::Status::skipped) return "Scene auto-level skipped: " + result.reason;
  return "Auto-leveled scene using " + std::to_string(result.acceptedSampleCount) + " of " +
         std::to_string(result.sampleCount) + " metadata samples";
}

}  // namespace ot
