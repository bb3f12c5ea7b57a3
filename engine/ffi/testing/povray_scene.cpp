/*
 * Describes one small closed scene twice, as POV-Ray source and as arithmetic, so that the photos,
 * camera poses and surface points agree. write_povray_dataset takes its cameras from ring_view,
 * writes each pose as a COLMAP line and as a POV-Ray camera, and samples coloured points from the
 * same shape tables that scene_source prints. After the text model is written, a pool of threads
 * takes the queued views one by one and starts a povray process for each. The first render error
 * recorded becomes the function's result.
 */
#include "engine/ffi/testing/povray_scene.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrenna::ffi::testing {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(Vec3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 normalize(Vec3 a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }

}  // namespace

// Clamping first keeps pow away from negative input and the result within 0 to 1, which the
// conversion to bytes in write_points relies on. Linear 0.5 comes out as about 0.735.
Vec3 srgb(Vec3 linear) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    const double v = std::clamp(linear[i], 0.0, 1.0);
    out[i] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  }
  return out;
}

namespace {

// Every surface is emissive ("ambient 1, diffuse 0"): colours do not depend on the view, so a
// splat model can match the photos closely and the test measures the engine, not the lighting.
struct Checker {
  Vec3 a, b;
  double size;
  // Adds up the cell numbers along the three axes; an even sum takes a, an odd one b. With size
  // 0.5 the point (0.6, 0, -0.2) lies in cells 1, 0 and -1, whose sum 0 gives a. The 1e-6 keeps a
  // point on a cell border from slipping into the cell below through rounding: 0.6 / 0.2 is
  // slightly less than 3 in doubles.
  Vec3 at(Vec3 p) const {
    const long parity = static_cast<long>(std::floor(p[0] / size + 1e-6) + std::floor(p[1] / size + 1e-6) +
                                          std::floor(p[2] / size + 1e-6));
    return (parity & 1) == 0 ? a : b;
  }
  // The renderer's form of at(): colour order and scale must match it, or the sampled points would
  // carry other colours than the photos show.
  std::string pov() const {
    return fmt::format("pigment {{ checker color rgb <{},{},{}> color rgb <{},{},{}> scale {} }} "
                       "finish {{ ambient 1 diffuse 0 }}",
                       a[0], a[1], a[2], b[0], b[1], b[2], size);
  }
};

struct Sphere {
  Vec3 centre;
  double radius;
  Checker texture;
};

struct Box {
  Vec3 lo, hi;
  Checker texture;
};

const Checker kFloor{{0.82, 0.25, 0.2}, {0.92, 0.9, 0.78}, 0.5};
const Checker kDome{{0.35, 0.45, 0.65}, {0.75, 0.8, 0.9}, 1.5};
// The cameras must stay inside the dome: on the ring they are at most about 4.5 from the origin.
constexpr double kDomeRadius = 9.0;
// Each sphere's centre height equals its radius, so it rests on the floor at y = 0. write_points
// picks entries 0 and 1 by number, so a third sphere or box would be rendered but get no points.
const std::vector<Sphere> kSpheres = {
    {{0.0, 0.6, 0.0}, 0.6, {{0.95, 0.75, 0.1}, {0.15, 0.3, 0.7}, 0.2}},
    {{1.5, 0.4, 0.8}, 0.4, {{0.1, 0.6, 0.25}, {0.85, 0.95, 0.85}, 0.15}},
};
const std::vector<Box> kBoxes = {
    {{-2.0, 0.0, -1.5}, {-1.2, 1.0, -0.7}, {{0.55, 0.2, 0.6}, {0.95, 0.85, 0.3}, 0.25}},
    {{0.8, 0.0, -2.0}, {1.6, 0.5, -1.4}, {{0.1, 0.1, 0.12}, {0.9, 0.5, 0.2}, 0.2}},
};

std::string scene_source() {
  std::string s = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  // write_povray_dataset cuts the text from this declaration up to the #include, so the two must
  // stay in this order, and anything put between them is lost from the rendered scene.
  s += "#declare Cam = camera { perspective location <0,0,0> direction <0,0,1> right <1,0,0> up <0,1,0> };\n";
  s += "#include \"camera.inc\"\ncamera { Cam }\n";
  s += fmt::format("plane {{ y, 0 texture {{ {} }} }}\n", kFloor.pov());
  s += fmt::format("sphere {{ <0,0,0>, {} hollow texture {{ {} }} }}\n", kDomeRadius, kDome.pov());
  for (const auto& sp : kSpheres)
    s += fmt::format("sphere {{ <{},{},{}>, {} texture {{ {} }} }}\n", sp.centre[0], sp.centre[1], sp.centre[2],
                     sp.radius, sp.texture.pov());
  for (const auto& b : kBoxes)
    s += fmt::format("box {{ <{},{},{}>, <{},{},{}> texture {{ {} }} }}\n", b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1],
                     b.hi[2], b.texture.pov());
  return s;
}

struct View {
  Vec3 position, right, down, forward;  // camera axes in the world (COLMAP: x right, y down, z forward)
};

// Places camera i of n on a ring of radius 4.2, at a height between 0.9 and 1.7, looking at (0,
// 0.4, 0). For i = 6 of 24 the angle is a quarter turn, the sine is -1 and the position is (0,
// 0.9, 4.2).
View ring_view(std::uint32_t i, std::uint32_t n) {
  const double angle = 2.0 * M_PI * i / n;
  const double height = 1.3 + 0.4 * std::sin(3.0 * angle);  // a wavy ring: views differ in height too
  const Vec3 position{4.2 * std::cos(angle), height, 4.2 * std::sin(angle)};
  const Vec3 forward = normalize(sub(Vec3{0.0, 0.4, 0.0}, position));
  const Vec3 world_up{0.0, 1.0, 0.0};
  // right = forward x up keeps [right, down, forward] a proper rotation in this world.
  const Vec3 right = normalize(cross(forward, world_up));
  // Needs no normalising, since forward and right are perpendicular unit vectors. Right x down
  // gives forward again, so the determinant is +1, as quaternion_of requires.
  const Vec3 down = cross(forward, right);
  return {position, right, down, forward};
}

// Returns w, x, y, z, the order in which images.txt lists them. Each branch solves for one
// component first, with s four times that component, and divides by s for the rest; picking a
// large component keeps s away from zero.
std::array<double, 4> quaternion_of(const View& v) {
  // World-to-camera rotation: rows right, down, forward.
  const double m[3][3] = {{v.right[0], v.right[1], v.right[2]},
                          {v.down[0], v.down[1], v.down[2]},
                          {v.forward[0], v.forward[1], v.forward[2]}};
  const double trace = m[0][0] + m[1][1] + m[2][2];
  double w, x, y, z;
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s, x = (m[2][1] - m[1][2]) / s, y = (m[0][2] - m[2][0]) / s, z = (m[1][0] - m[0][1]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    // The branches for a trace of zero or less are in real use, because down points roughly along
    // -y. View 6 of 24 has the diagonal 1, -0.993, -0.993, so the trace is negative, s is about
    // 3.99 and x about 0.998.
    const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
    w = (m[2][1] - m[1][2]) / s, x = 0.25 * s, y = (m[0][1] + m[1][0]) / s, z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
    w = (m[0][2] - m[2][0]) / s, x = (m[0][1] + m[1][0]) / s, y = 0.25 * s, z = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
    w = (m[1][0] - m[0][1]) / s, x = (m[0][2] + m[2][0]) / s, y = (m[1][2] + m[2][1]) / s, z = 0.25 * s;
  }
  return {w, x, y, z};
}

constexpr double kFovX = 1.1;  // radians

std::expected<void, std::string> run_povray(const std::filesystem::path& folder, const std::filesystem::path& pov,
                                            const std::filesystem::path& out, std::uint32_t w, std::uint32_t h) {
  // The +L folder lets the scene find its own camera.inc. One worker thread per process (+WT1)
  // leaves the parallelism to the number of processes that write_povray_dataset starts.
  std::vector<std::string> args = {"povray",
                                   "+I" + pov.string(),
                                   "+O" + out.string(),
                                   fmt::format("+W{}", w),
                                   fmt::format("+H{}", h),
                                   "+L" + folder.string(),
                                   "+FN",
                                   "-D",
                                   "-GA",
                                   "+Q9",
                                   "+A0.05",
                                   "+R3",
                                   "+WT1"};
  // These pointers lead into the strings of args, so args must neither change nor go away before
  // the spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its messages are kept beside the picture, so that a render that fails says why.
  const std::filesystem::path messages = out.string() + ".povray-messages";
  posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not report through errno, hence
  // strerror(spawned).
  const int spawned = posix_spawnp(&pid, "povray", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(fmt::format("povray could not be started: {}", std::strerror(spawned)));
  int status = 0;
  // A signal arriving in this process can interrupt the wait, so it is repeated while errno is
  // EINTR.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status alone is not enough: a run that ends with 0 but leaves no picture also counts
  // as failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(out)) {
    std::ifstream said(messages);
    std::string text((std::istreambuf_iterator<char>(said)), {});
    // Keeps the end of a long text, where the last messages stand: of 5000 bytes the first 3000
    // go.
    if (text.size() > 2000) text.erase(0, text.size() - 2000);
    const std::string how = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                                  : std::string("no status");
    return std::unexpected(fmt::format("povray failed to render {} ({}): {}", out.string(), how, text));
  }
  // After a good render the messages file goes, so that it does not stay in the images folder
  // among the photos. Failing to remove it does not fail the render.
  std::error_code ignored;
  std::filesystem::remove(messages, ignored);
  return {};
}

void write_points(const std::filesystem::path& file, std::uint32_t count) {
  // The fixed seed makes repeated runs of one build give the same points. Adding, removing or
  // reordering a draw changes the points that follow.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::ofstream out(file);
  out << "# 3D point list: POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[]\n";
  const auto emit = [&](std::uint32_t id, Vec3 p, Vec3 linear) {
    // The pictures are sRGB-encoded (POV-Ray's default output); the points match them.
    const Vec3 c = srgb(linear);
    // Adding 0.5 before the cast rounds to the nearest byte: linear 0.5 encodes to 187.5 and a
    // little more, and is written as 188. The line ends after the error value, leaving the track
    // empty.
    out << fmt::format("{} {} {} {} {} {} {} 0.5\n", id, p[0], p[1], p[2], static_cast<int>(c[0] * 255 + 0.5),
                       static_cast<int>(c[1] * 255 + 0.5), static_cast<int>(c[2] * 255 + 0.5));
  };
  const auto on_sphere = [&](Vec3 centre, double r) {
    // A height drawn evenly along the axis gives an even spread over a sphere's surface, whereas
    // an evenly drawn polar angle would crowd the poles.
    const double z = 2 * u(rng) - 1, phi = 2 * M_PI * u(rng), s = std::sqrt(1 - z * z);
    return Vec3{centre[0] + r * s * std::cos(phi), centre[1] + r * z, centre[2] + r * s * std::sin(phi)};
  };
  for (std::uint32_t id = 1; id <= count; ++id) {
    // One draw chooses the surface: 35% floor, 25% dome, 20% spheres and 20% boxes.
    const double pick = u(rng);
    Vec3 p;
    Vec3 c;
    if (pick < 0.35) {  // floor inside the dome
      // The square root spreads the points evenly over the disc: a draw of 0.25 gives half the
      // radius, which encloses a quarter of the area. The factor 0.95 keeps them short of the dome
      // wall.
      const double r = kDomeRadius * 0.95 * std::sqrt(u(rng)), phi = 2 * M_PI * u(rng);
      p = {r * std::cos(phi), 0.0, r * std::sin(phi)};
      c = kFloor.at(p);
    } else if (pick < 0.6) {  // upper half of the dome
      do p = on_sphere({0, 0, 0}, kDomeRadius);
      while (p[1] < 0);
      c = kDome.at(p);
    } else if (pick < 0.8) {
      const Sphere& sp = kSpheres[u(rng) < 0.6 ? 0 : 1];
      do p = on_sphere(sp.centre, sp.radius);
      while (p[1] < 0);
      c = sp.texture.at(p);
    } else {
      const Box& b = kBoxes[u(rng) < 0.5 ? 0 : 1];
      // Draws a point inside the box; the switch then moves one coordinate onto a face, so the
      // other two stay spread over that face.
      p = {b.lo[0] + u(rng) * (b.hi[0] - b.lo[0]), b.lo[1] + u(rng) * (b.hi[1] - b.lo[1]),
           b.lo[2] + u(rng) * (b.hi[2] - b.lo[2])};
      // One of the five faces a camera above the floor can see.
      switch (static_cast<int>(u(rng) * 5)) {
        case 0: p[0] = b.lo[0]; break;
        case 1: p[0] = b.hi[0]; break;
        case 2: p[2] = b.lo[2]; break;
        case 3: p[2] = b.hi[2]; break;
        default: p[1] = b.hi[1]; break;
      }
      c = b.texture.at(p);
    }
    emit(id, p, c);
  }
}

}  // namespace

// Tries the folders in order and stops at the first executable regular file. For "/opt/bin::/bin"
// it tries /opt/bin, the current folder (an empty entry means that) and /bin. The error code
// overload makes an unreadable folder count as a miss and not throw.
bool povray_available() {
  // Where posix_spawnp will look when the renderer is started: every folder of PATH.
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / "povray";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    folders.remove_prefix(end + 1);
  }
}

std::expected<void, std::string> write_povray_dataset(const std::filesystem::path& folder,
                                                      const PovraySceneSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "images", ec);
  std::filesystem::create_directories(folder / "sparse" / "0", ec);
  std::filesystem::create_directories(folder / "pov", ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));

  // The same field of view gives both the COLMAP focal length and the POV-Ray extents, which is
  // what makes the two cameras agree. At 160 by 120, fx is 80 / tan(0.55), about 130.5 pixels.
  const double fx = settings.width / 2.0 / std::tan(kFovX / 2.0);
  const double fy = fx;  // square pixels
  const double half_w = std::tan(kFovX / 2.0);
  const double half_h = half_w * settings.height / settings.width;

  std::ofstream(folder / "sparse" / "0" / "cameras.txt")
      << "# Camera list: CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
      << fmt::format("1 PINHOLE {} {} {} {} {} {}\n", settings.width, settings.height, fx, fy, settings.width / 2.0,
                     settings.height / 2.0);
  std::ofstream images(folder / "sparse" / "0" / "images.txt");
  images << "# Image list: IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n";
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> jobs;
  const std::string scene = scene_source();
  for (std::uint32_t i = 0; i < settings.views; ++i) {
    const View v = ring_view(i, settings.views);
    const auto q = quaternion_of(v);
    // COLMAP stores the translation of the world-to-camera transform, not the camera's position,
    // hence minus the rotation applied to the position.
    const Vec3 t = {-dot(v.right, v.position), -dot(v.down, v.position), -dot(v.forward, v.position)};
    const std::string name = fmt::format("view_{:03}.png", i);
    // Image ids start at 1 and all views share camera 1. The format has two lines per image; the
    // blank second one is an empty list of 2D points.
    images << fmt::format("{} {} {} {} {} {} {} {} 1 {}\n\n", i + 1, q[0], q[1], q[2], q[3], t[0], t[1], t[2], name);
    // A ray through image point (u, v) in [-0.5, 0.5]: forward + u * right_extent - v * up_extent,
    // with "up" the camera's -down, so the picture matches the model's pinhole exactly.
    const Vec3 right = scale(v.right, 2 * half_w);
    const Vec3 up = scale(v.down, -2 * half_h);
    // Each view needs its own folder because every scene includes a file of the same name,
    // camera.inc, and the renders run at the same time.
    const std::filesystem::path dir = folder / "pov" / fmt::format("{:03}", i);
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / "camera.inc") << fmt::format(
        "#declare Cam = camera {{ perspective location <{},{},{}> direction <{},{},{}> right <{},{},{}> up <{},{},{}> }};\n",
        v.position[0], v.position[1], v.position[2], v.forward[0], v.forward[1], v.forward[2], right[0], right[1],
        right[2], up[0], up[1], up[2]);
    std::string source = scene;
    // The scene's placeholder camera is replaced by this view's.
    source.replace(source.find("#declare Cam"), source.find("#include") - source.find("#declare Cam"), "");
    std::ofstream(dir / "scene.pov") << source;
    jobs.emplace_back(dir, folder / "images" / name);
  }
  images.close();
  write_points(folder / "sparse" / "0" / "points3D.txt", settings.surface_points);

  // Each worker claims the next job number in one atomic step, so no view is rendered twice.
  // Surplus workers find no number left and end.
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::string error;
  {
    // Leaving this block joins the threads, so error can be read below without the lock and no
    // render still needs the pov folder when it is removed.
    std::vector<std::jthread> workers;
    for (std::uint32_t t = 0; t < std::max<std::uint32_t>(settings.render_threads, 1); ++t)
      workers.emplace_back([&] {
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
          auto r = run_povray(jobs[j].first, jobs[j].first / "scene.pov", jobs[j].second, settings.width,
                              settings.height);
          if (!r) {
            std::lock_guard lock(error_mutex);
            // Keeps the first failure recorded; the remaining views are still rendered.
            if (error.empty()) error = r.error();
          }
        }
      });
  }
  std::filesystem::remove_all(folder / "pov", ec);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace vrenna::ffi::testing
