// The real conversion script and converter: a seeded 2,000-splat PLY exported to every format
// the converter can write here, each read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <webp/decode.h>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <cstring>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_gl_renderer.h"
#include "app/viewer/splat_image_export.h"
#include "app/viewer/splat_renderer.h"
#include "app/viewer/tests/export_fixture.h"
#include "app/viewer/tests/export_script_support.h"
#include "app/viewer/tests/gl_fixture.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

constexpr std::int64_t kSplats = 2000;

using testing::converterCLI;
using testing::FloatPly;
using testing::readFloatPly;
using testing::runScript;
using testing::waitUntil;

bool hasGpuAdapter() {
  ChildProcessOptions options;
  options.executable = "node";
  options.arguments = {converterCLI().string(), "--list-gpus"};
  auto child = ChildProcess::start(options);
  const auto status = child.wait();
  return status.succeeded() && (child.standardOutput() + child.standardError()).find("No GPU adapters found") == std::string::npos;
}

class ExportIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(converterCLI())) << "the converter is not installed; run scripts/setup";
    folder_ = fs::temp_directory_path() / ("ot-export-integration-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    testing::writeSeededSplatPLY(folder_ / "scan.ply", kSplats);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override {
    destination = folder_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(destination);
  }

  static fs::path input() { return folder_ / "scan.ply"; }
  fs::path exportAs(SplatExportFormat format, const std::string& name) {
    return SplatExportBridge().exportSplat(input(), destination / name, format);
  }
  // `file` converted by the converter's own command line into `converted`.
  void convert(const fs::path& file, const fs::path& converted, const std::vector<std::string>& options = {}) {
    testing::convertWithConverter(file, converted, options);
  }
  // The converter's PLY of an exported file, read by the viewer's reader.
  GaussianSplatCloud readBack(const fs::path& file) {
    const fs::path back = destination / "back.ply";
    convert(file, back);
    return readSplatPLY(back);
  }
  // Every original position has an exported one within `tolerance` (the formats reorder splats).
  void expectPositions(const GaussianSplatCloud& back, float tolerance) {
    const auto original = readSplatPLY(input());
    ASSERT_EQ(back.splatCount, original.splatCount);
    float worst = 0;
    for (const auto& a : original.splats) {
      float nearest = INFINITY;
      for (const auto& b : back.splats) {
        const float dx = a.position[0] - b.position[0], dy = a.position[1] - b.position[1], dz = a.position[2] - b.position[2];
        nearest = std::min(nearest, dx * dx + dy * dy + dz * dz);
      }
      worst = std::max(worst, std::sqrt(nearest));
    }
    EXPECT_LE(worst, tolerance);
    std::cout << "largest position error " << worst << "\n";
  }

  fs::path destination;
  static inline fs::path folder_;
};

TEST_F(ExportIntegrationTest, PlyIsTheSameSplats) {
  const auto written = exportAs(SplatExportFormat::ply, "copy.ply");
  const auto original = readSplatPLY(input());
  const auto back = readSplatPLY(written);
  EXPECT_EQ(back.splats, original.splats);
  EXPECT_EQ(back.shRestCoefficients, original.shRestCoefficients);
}

// PLY and Compressed PLY of the engine's layout are written by the script itself: the files must
// be the converter's, byte for byte, for every SH degree, except that the PLY keeps the header
// comments the converter drops (it is the engine's file as it was).
TEST_F(ExportIntegrationTest, PlyFilesAreTheConvertersFiles) {
  struct Case {
    SplatExportFormat format;
    const char* suffix;
  };
  for (const Case c : {Case{SplatExportFormat::ply, ".ply"}, Case{SplatExportFormat::compressedPLY, ".compressed.ply"}}) {
    for (const int restCount : {0, 9, 24, 45}) {
      const std::string name = "degree-" + std::to_string(restCount);
      SCOPED_TRACE(name + c.suffix);
      const fs::path scene = destination / (name + "-input.ply");
      testing::writeSeededSplatPLY(scene, kSplats, 11, restCount);
      const auto written = SplatExportBridge().exportSplat(scene, destination / (name + c.suffix), c.format);
      convert(scene, destination / (name + "-converter" + c.suffix));
      std::string expected = readFile(destination / (name + "-converter" + c.suffix));
      if (c.format == SplatExportFormat::ply) {
        EXPECT_TRUE(readFile(written) == readFile(scene));
        // The converter's file is ours without the comment lines.
        std::string ours = readFile(written);
        for (std::size_t at; (at = ours.find("\ncomment ")) != std::string::npos && at < ours.find("end_header");)
          ours.erase(at, ours.find('\n', at + 1) - at);
        EXPECT_TRUE(ours == expected);
      } else {
        EXPECT_TRUE(readFile(written) == expected);
      }
    }
  }
}

TEST_F(ExportIntegrationTest, CompressedPlyUnderAPlainPlyNameIsStillCompressed) {
  const auto written = exportAs(SplatExportFormat::compressedPLY, "scan.ply");
  const std::string head = readFile(written).substr(0, 400);
  EXPECT_NE(head.find("element chunk"), std::string::npos) << head;
  expectPositions(readBack(written), 0.003f);  // 11-bit positions within chunks of 256 splats
}

// The engine's PLY layout is written to SPZ by the script itself: decoded by the converter, it
// must be the very splats of the converter's own SPZ, or a value went to the wrong place or was
// rounded otherwise (a rotation order, an axis sign, an SH band's bits), for every SH degree.
TEST_F(ExportIntegrationTest, SpzHoldsTheConvertersSplats) {
  for (const int restCount : {0, 9, 24, 45}) {
    SCOPED_TRACE(restCount);
    const std::string name = "degree-" + std::to_string(restCount);
    const fs::path scene = destination / (name + ".ply");
    testing::writeSeededSplatPLY(scene, kSplats, 11, restCount);
    const auto written = SplatExportBridge().exportSplat(scene, destination / (name + ".spz"), SplatExportFormat::spz);
    convert(scene, destination / (name + "-converter.spz"));
    convert(written, destination / (name + "-back.ply"));
    convert(destination / (name + "-converter.spz"), destination / (name + "-converter-back.ply"));
    EXPECT_TRUE(readFile(destination / (name + "-back.ply")) == readFile(destination / (name + "-converter-back.ply")));
  }
  expectPositions(readBack(exportAs(SplatExportFormat::spz, "scan.spz")), 0.0005f);
}

// Other PLY layouts (here the compressed one) are still the converter's to read.
TEST_F(ExportIntegrationTest, SpzOfACompressedPlyReadsBack) {
  const auto compressed = exportAs(SplatExportFormat::compressedPLY, "scan.compressed.ply");
  const auto written = SplatExportBridge().exportSplat(compressed, destination / "again.spz", SplatExportFormat::spz);
  expectPositions(readBack(written), 0.003f);  // the compressed positions' quantisation
}

TEST_F(ExportIntegrationTest, SogReadsBack) { expectPositions(readBack(exportAs(SplatExportFormat::sog, "scan.sog")), 0.0005f); }

// Without a GPU the script compresses SOG itself: decoded, it must hold the converter's quantised
// scales and colours in the converter's order, positions and opacities as close to the originals
// or closer (rounded where the converter truncates), rotations within a step of the converter's,
// and SH from its palette as close to the originals as the converter's (both palettes start from
// random splats).
TEST_F(ExportIntegrationTest, SogIsAsGoodAsTheConverters) {
  if (hasGpuAdapter()) GTEST_SKIP() << "with a WebGPU adapter the converter compresses SOG";
  convert(exportAs(SplatExportFormat::sog, "scan.sog"), destination / "ours.ply");
  convert(input(), destination / "converter.sog", {"-g", "cpu"});
  convert(destination / "converter.sog", destination / "converter.ply");
  const auto ours = readFloatPly(destination / "ours.ply");
  const auto theirs = readFloatPly(destination / "converter.ply");
  const auto original = readFloatPly(input());
  ASSERT_EQ(ours.names, theirs.names);
  ASSERT_EQ(ours.count, std::size_t(kSplats));
  ASSERT_EQ(theirs.count, std::size_t(kSplats));
  std::size_t differing = 0;
  for (std::size_t c = 0; c < ours.names.size(); ++c) {
    const std::string& name = ours.names[c];
    if (name.starts_with("scale_") || name.starts_with("f_dc_")) {
      for (std::size_t r = 0; r < ours.count; ++r) differing += ours.at(r, c) != theirs.at(r, c);
    }
    if (name.starts_with("rot_")) {
      for (std::size_t r = 0; r < ours.count; ++r) {
        EXPECT_NEAR(ours.at(r, c), theirs.at(r, c), 0.02) << name << " " << r;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
  // Each decoded splat's original is the one at its position (both files keep one order).
  std::vector<std::size_t> nearestOriginal(ours.count);
  for (std::size_t r = 0; r < ours.count; ++r) {
    float best = INFINITY;
    for (std::size_t o = 0; o < original.count; ++o) {
      float d = 0;
      for (std::size_t k = 0; k < 3; ++k) d += std::pow(ours.at(r, k) - original.at(o, k), 2.0f);
      if (d < best) best = d, nearestOriginal[r] = o;
    }
  }
  const auto columnOf = [](const FloatPly& ply, const std::string& name) {
    return std::size_t(std::find(ply.names.begin(), ply.names.end(), name) - ply.names.begin());
  };
  // The root mean square error of `names` against the originals, through `value`.
  const auto errorOf = [&](const FloatPly& decoded, const std::vector<std::string>& names, auto value) {
    double sum = 0;
    for (std::size_t r = 0; r < decoded.count; ++r)
      for (const auto& name : names)
        sum += std::pow(value(decoded.at(r, columnOf(decoded, name))) - value(original.at(nearestOriginal[r], columnOf(original, name))), 2.0);
    return std::sqrt(sum / (double(decoded.count) * double(names.size())));
  };
  const auto same = [](double v) { return v; };
  const auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
  EXPECT_LE(errorOf(ours, {"x", "y", "z"}, same), errorOf(theirs, {"x", "y", "z"}, same));
  EXPECT_LE(errorOf(ours, {"opacity"}, sigmoid), errorOf(theirs, {"opacity"}, sigmoid));
  auto shError = [&](const FloatPly& decoded) {
    double sum = 0;
    for (std::size_t r = 0; r < decoded.count; ++r) {
      const std::size_t nearest = nearestOriginal[r];
      for (int k = 0; k < 45; ++k) {
        const auto column = [&](const FloatPly& ply) {
          return std::size_t(std::find(ply.names.begin(), ply.names.end(), "f_rest_" + std::to_string(k)) - ply.names.begin());
        };
        sum += std::pow(double(decoded.at(r, column(decoded))) - original.at(nearest, column(original)), 2.0);
      }
    }
    return std::sqrt(sum / (double(decoded.count) * 45));
  };
  const double oursError = shError(ours), theirsError = shError(theirs);
  std::cout << "SH error: ours " << oursError << ", the converter's " << theirsError << "\n";
  EXPECT_LE(oursError, 1.05 * theirsError);
}

TEST_F(ExportIntegrationTest, SogSidecarsReadBack) {
  const auto written = exportAs(SplatExportFormat::sogMeta, "scan-meta.json");
  int webp = 0;
  for (const auto& entry : fs::directory_iterator(destination)) webp += entry.path().extension() == ".webp";
  EXPECT_EQ(webp, 7);
  expectPositions(readBack(written), 0.0005f);
}

TEST_F(ExportIntegrationTest, LodPackageReadsBack) {
  const auto written = exportAs(SplatExportFormat::lod, "scan-lod-meta.json");
  const auto meta = nlohmann::json::parse(readFile(written));
  EXPECT_EQ(meta["count"], kSplats);
  ASSERT_TRUE(fs::exists(destination / "scan-0_0" / "meta.json"));
  expectPositions(readBack(destination / "scan-0_0" / "meta.json"), 0.0005f);
}

TEST_F(ExportIntegrationTest, GlbContainer) {
  const std::string bytes = readFile(exportAs(SplatExportFormat::glb, "scan.glb"));
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  std::uint32_t version = 0, jsonLength = 0;
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&jsonLength, bytes.data() + 12, 4);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(bytes.substr(16, 4), "JSON");
  const auto json = nlohmann::json::parse(bytes.substr(20, jsonLength));
  ASSERT_TRUE(json.contains("accessors") && !json["accessors"].empty());
  EXPECT_EQ(json["accessors"][0]["count"], kSplats);
}

TEST_F(ExportIntegrationTest, CsvHasAHeaderAndOneRowPerSplat) {
  const std::string text = readFile(exportAs(SplatExportFormat::csv, "scan.csv"));
  const auto header = text.substr(0, text.find('\n'));
  EXPECT_TRUE(header.starts_with("x,y,z")) << header;
  EXPECT_NE(header.find("f_rest_44"), std::string::npos);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  EXPECT_EQ(lines, std::size_t(kSplats) + 1);
}

// The script's GPU probe, which the export sheet asks, sees what the converter sees.
TEST_F(ExportIntegrationTest, TheGpuProbeAgreesWithTheConverter) {
  EXPECT_EQ(SplatExportBridge().probeGpu(), std::optional(hasGpuAdapter()));
}

TEST_F(ExportIntegrationTest, VoxelOutputFailsAtOnceWithoutAnAdapter) {
  if (hasGpuAdapter()) GTEST_SKIP() << "this machine has a WebGPU adapter";
  const auto start = std::chrono::steady_clock::now();
  try {
    SplatExportBridge().exportSplat(input(), destination / "out" / "scan.voxel.json", SplatExportFormat::voxel);
    ADD_FAILURE() << "the voxels were exported";
  } catch (const SplatExportBridgeError& error) {
    EXPECT_EQ(error.kind(), SplatExportBridgeError::Kind::processFailed);
    EXPECT_EQ(std::string(error.what()), "Error: Voxel export needs a GPU with WebGPU support.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(destination / "out"));
}

// A scene of a trained capture's size (43,687 splats of degree-3 colour, the engine's layout)
// compresses on the processor to every SOG format, and the converter's reader opens each back
// with every splat.
TEST_F(ExportIntegrationTest, ACapturesSceneCompressesToEverySogFormatWithoutAGpu) {
  constexpr std::int64_t kCaptureSplats = 43687;
  testing::writeSeededSplatPLY(destination / "capture.ply", kCaptureSplats, 43);
  struct Case {
    SplatExportFormat format;
    std::string name, readBack;
  };
  const Case cases[] = {
      {SplatExportFormat::sog, "capture.sog", "capture.sog"},
      {SplatExportFormat::sogMeta, "capture-meta.json", "capture-meta.json"},
      {SplatExportFormat::lod, "capture-lod-meta.json", "capture-0_0/meta.json"},
  };
  for (const auto& c : cases) {
    const fs::path folder = destination / c.name;
    fs::create_directories(folder);
    SplatExportBridge().exportSplat(destination / "capture.ply", folder / c.name, c.format);
    const fs::path back = folder / "back.ply";
    convert(folder / c.readBack, back);
    EXPECT_EQ(readSplatPLY(back).splatCount, std::size_t(kCaptureSplats)) << c.name;
  }
  const auto lod = nlohmann::json::parse(readFile(destination / "capture-lod-meta.json" / "capture-lod-meta.json"));
  EXPECT_EQ(lod["count"], kCaptureSplats);
}

// The script itself: what it refuses, and that its children go when it is stopped.
TEST_F(ExportIntegrationTest, TheScriptRefusesBadRequests) {
  writeFileAtomically(destination / "empty.ply", "");
  const std::string whole = readFile(input());
  writeFileAtomically(destination / "short.ply", whole.substr(0, whole.size() - 100));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {"empty input", {"--input", (destination / "empty.ply").string(), "--output", (destination / "a.ply").string(), "--format", "ply"},
       "Error: The input splat file is missing or empty"},
      {"cut-short input", {"--input", (destination / "short.ply").string(), "--output", (destination / "a.ply").string(), "--format", "ply"},
       "Error: The input splat file is cut short: its header announces 2000 splats, it holds 1999."},
      {"unknown format", {"--input", input().string(), "--output", (destination / "a.ply").string(), "--format", "PLY"},
       "Error: Unknown format \"PLY\""},
      {"missing folder", {"--input", input().string(), "--output", (destination / "none" / "a.ply").string(), "--format", "ply"},
       "Error: The output folder does not exist"},
      {"missing output", {"--input", input().string(), "--format", "ply"}, "Error: Missing --output."},
      {"unknown argument", {"--input", input().string(), "--bogus"}, "Error: Unknown argument \"--bogus\"; see --help"},
  };
  for (const auto& c : cases) {
    const auto run = runScript(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
    EXPECT_TRUE(run.err.starts_with(c.error)) << c.name << ": " << run.err;
  }
  EXPECT_FALSE(fs::exists(destination / "a.ply"));
}

// Fault: "--help" was an unknown argument, answered with exit status 1. It prints the usage that
// names every form and format, whatever else is given, and writes nothing.
TEST_F(ExportIntegrationTest, HelpPrintsTheUsage) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"-h"},
                                                    {"--input", input().string(), "--output", (destination / "a.ply").string(), "--help"}}) {
    const auto run = runScript(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_TRUE(run.out.starts_with("Usage:\n  convert-splat.mjs --input IN --output OUT --format FORMAT [--overwrite]\n")) << run.out;
    for (const char* named : {"--probe-gpu", "--help", "sog-meta", "compressed-ply", "lod"})
      EXPECT_NE(run.out.find(named), std::string::npos) << named;
  }
  EXPECT_FALSE(fs::exists(destination / "a.ply"));
}

TEST_F(ExportIntegrationTest, SpzWithoutAWorkingZstdIsTheConverters) {
  // A zstd that fails stands first on the PATH: the converter writes the file instead.
  const fs::path bin = destination / "bin";
  fs::create_directories(bin);
  writeFileAtomically(bin / "zstd", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "zstd", fs::perms::owner_all);
  const auto run = runScript({"--input", input().string(), "--output", (destination / "scan.spz").string(), "--format", "spz"},
                             {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  convert(input(), destination / "converter.spz");
  EXPECT_TRUE(readFile(destination / "scan.spz") == readFile(destination / "converter.spz"));
}

// The children of `parent` whose program is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = readFile(entry.path() / "stat", 1 << 12);
    } catch (...) {
      continue;
    }
    // pid (comm) state ppid ...
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(pid_t(std::stoi(pid)));
  }
  return found;
}

bool isRunning(pid_t pid) {
  std::string stat;
  try {
    stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat", 1 << 12);
  } catch (...) {
    return false;
  }
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST_F(ExportIntegrationTest, AStoppedScriptEndsItsPaletteProgram) {
  // The palette of 300,000 splats takes a while on any machine: long enough to stop it midway.
  testing::writeSeededSplatPLY(destination / "long.ply", 300000);
  const fs::path output = destination / "stopped.sog";
  auto run = ChildProcess::start(testing::scriptOptions(
      {"--input", (destination / "long.ply").string(), "--output", output.string(), "--format", "sog"}));
  std::vector<pid_t> palette;
  ASSERT_TRUE(waitUntil([&] { return !(palette = childrenNamed(run.pid(), "sog-palette")).empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);  // the script alone, not its process group
  const auto status = run.wait();
  EXPECT_FALSE(status.succeeded());
  EXPECT_TRUE(waitUntil([&] { return !isRunning(palette.front()); }, std::chrono::seconds(5)));
  if (isRunning(palette.front())) ::kill(palette.front(), SIGKILL);  // never, unless the test failed
  EXPECT_FALSE(fs::exists(output));
}

using ExportImageTest = testing::GLTest;

TEST_F(ExportImageTest, ImageIsTheDefaultViewAsLosslessWebP) {
  const fs::path folder = fs::temp_directory_path() / ("ot-export-image-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  testing::writeSeededSplatPLY(folder / "scan.ply", kSplats);
  const auto written = SplatExportBridge().exportSplat(folder / "scan.ply", folder / "out" / "scan.webp", SplatExportFormat::image);
  const std::string bytes = readFile(written);
  int width = 0, height = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height), WebPFree);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);

  // The GL viewer's frame of the same view.
  const auto cloud = readSplatPLY(folder / "scan.ply");
  GaussianSplatRenderer camera{[] { return 0.0; }};
  camera.setCloud(std::make_shared<GaussianSplatCloud>(cloud), std::nullopt);
  const Uniforms uniforms = camera.makeUniforms(width, height);
  SplatGLRenderer gl;
  gl.uploadCloud(cloud, 1);
  QOpenGLFramebufferObject fbo(width, height);
  fbo.bind();
  QOpenGLContext::currentContext()->functions()->glViewport(0, 0, width, height);
  gl.renderFrame(uniforms, camera.cameraBasis().forward, {1, 1, width, height}, {});
  const QImage frame = fbo.toImage(true).convertToFormat(QImage::Format_RGBA8888);
  fbo.release();

  int maxDifference = 0, lit = 0, translucent = 0;
  double sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels.get() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      translucent += p[3] != 255;
      lit += p[0] + p[1] + p[2] > 30;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(p[c]) - int(frame.constScanLine(y)[x * 4 + c]));
        maxDifference = std::max(maxDifference, d);
        sum += d;
      }
    }
  EXPECT_EQ(translucent, 0);
  EXPECT_GT(lit, width * height / 50) << "the splats are in view";
  EXPECT_LE(maxDifference, 4);
  EXPECT_LE(sum / (double(width) * height * 3), 0.1);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
