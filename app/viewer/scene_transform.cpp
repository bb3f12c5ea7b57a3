/*
 * Cleans, converts and stores the user's scene transform. Loading, saving, the identity test and
 * the matrix all go through sanitized(), so they agree on the same clamped angles. The identity is
 * represented by the absence of the file: save removes it and load turns a failed read back into
 * the identity.
 */
#include "app/viewer/scene_transform.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"

namespace ot {

GaussianSplatSceneTransform GaussianSplatSceneTransform::sanitized() const {
  if (!isFinite()) return {};
  GaussianSplatSceneTransform out = *this;
  for (int i = 0; i < 3; ++i) {
    float& a = out.rotationDegrees[i];
    // Angles are clamped, not wrapped: 270 becomes 180, not -90. Translations have no limit.
    a = a <= -180.0f ? -180.0f : (a > 180.0f ? 180.0f : a);
  }
  return out;
}

// A non-finite transform also counts as the identity here, because sanitized() resets it first.
bool GaussianSplatSceneTransform::isIdentity() const {
  const auto s = sanitized();
  for (int i = 0; i < 3; ++i)
    if (s.rotationDegrees[i] != 0 || s.translation[i] != 0) return false;
  return true;
}

bool GaussianSplatSceneTransform::isFinite() const {
  return ot::isFinite(rotationDegrees) && ot::isFinite(translation);
}

Mat4 GaussianSplatSceneTransform::matrix() const {
  const auto s = sanitized();
  constexpr float kRadians = 0.017453292f;
  const Mat4 rx = rotationMatrix({1, 0, 0}, -s.rotationDegrees.x * kRadians);
  const Mat4 ry = rotationMatrix({0, 1, 0}, -s.rotationDegrees.y * kRadians);
  const Mat4 rz = rotationMatrix({0, 0, 1}, s.rotationDegrees.z * kRadians);
  Mat4 t;
  t.at(0, 3) = s.translation.x;
  t.at(1, 3) = s.translation.y;
  t.at(2, 3) = s.translation.z;
  // The product acts from right to left: x, y, then z rotation, and the shift last, so the
  // translation is along the scene's axes and is not turned by the angles.
  return t * rz * ry * rx;
}

std::filesystem::path sceneTransformURL(const std::filesystem::path& projectFolder) {
  return projectFolder / "Reconstruction" / "GLOMAP" / "scene-transform.json";
}

namespace {
// Without a precision, to_chars writes the shortest text that reads back as the same float,
// whatever the locale: 0.1f gives "0.1" and 90 gives "90". The buffer has room for any float in
// this form.
std::string shortest(float v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}
std::string triple(Float3 v) { return "[" + shortest(v.x) + "," + shortest(v.y) + "," + shortest(v.z) + "]"; }
}  // namespace

std::string GaussianSplatSceneTransformStore::encode(const GaussianSplatSceneTransform& t) {
  return "{\"version\":1,\"rotationDegrees\":" + triple(t.rotationDegrees) + ",\"translation\":" +
         triple(t.translation) + "}";
}

GaussianSplatSceneTransform GaussianSplatSceneTransformStore::load(const std::filesystem::path& projectFolder) {
  try {
    const Json payload = parseJson(readFile(sceneTransformURL(projectFolder), 1 << 20), "scene-transform.json");
    requireObject(payload, "scene-transform.json");
    const auto version = requireMember<std::int64_t>(payload, "version");
    // A wrong element count returns none and a wrong type throws; both end in the identity, so one
    // bad vector discards the other too.
    auto three = [&](std::string_view key) -> std::optional<Float3> {
      const Json values = requireMember<Json>(payload, key);
      requireArray(values, key);
      std::vector<double> numbers;
      for (const Json& v : values) numbers.push_back(decodeValue<double>(v, key));
      if (numbers.size() != 3) return std::nullopt;
      return Float3{static_cast<float>(numbers[0]), static_cast<float>(numbers[1]), static_cast<float>(numbers[2])};
    };
    const auto rotation = three("rotationDegrees");
    const auto translation = three("translation");
    if (version != 1 || !rotation || !translation) return {};
    const GaussianSplatSceneTransform t{*rotation, *translation};
    // Tested after narrowing to float: 1e39 is finite as a double but becomes infinite as a float.
    return t.isFinite() ? t.sanitized() : GaussianSplatSceneTransform{};
  } catch (const std::exception&) {
    return {};
  }
}

void GaussianSplatSceneTransformStore::save(const std::filesystem::path& projectFolder,
                                             const GaussianSplatSceneTransform& transform) {
  // Must come before the identity test, which is true for non-finite values and would delete the
  // stored file.
  if (!transform.isFinite()) throw SceneTransformNotFiniteError();
  const auto value = transform.sanitized();
  const auto file = sceneTransformURL(projectFolder);
  if (value.isIdentity()) {
    std::error_code ec;
    // symlink_status also sees a dangling link, so that is removed as well. A failed removal
    // throws to the caller.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) std::filesystem::remove(file);
    return;
  }
  writeFileAtomically(file, encode(value));
}

}  // namespace ot
