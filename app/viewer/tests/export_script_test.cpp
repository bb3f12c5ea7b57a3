// The conversion script on scenes that go wrong: splats of values that are not finite, a run
// stopped midway, a package that fails part-way, and sidecar exports that share a folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <nlohmann/json.hpp>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/tests/export_fixture.h"
#include "app/viewer/tests/export_script_support.h"
#include "cmake/test_main/small_filesystem.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using testing::convertWithConverter;
using testing::readFloatPly;
using testing::runScript;

constexpr std::int64_t kSplats = 2000;

// Entered before main(), while the program has one thread: the small disk of a test below.
const testing::SmallFilesystemNamespace privateMounts;

class ExportScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder = fs::temp_directory_path() / ("ot-export-script-" + std::to_string(::getpid())) / name;
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder.parent_path()); }

  fs::path folder;
};

// Sets the value of `column` in the rows `rows` of a binary splat PLY of the standard layout.
void setValues(const fs::path& file, const std::string& column, const std::vector<std::size_t>& rows, float value) {
  std::string bytes = readFile(file);
  const auto body = bytes.find("end_header\n") + 11;
  std::vector<std::string> names;
  std::istringstream header(bytes.substr(0, body));
  for (std::string line; std::getline(header, line);)
    if (line.starts_with("property float ")) names.push_back(line.substr(15));
  const auto index = std::size_t(std::find(names.begin(), names.end(), column) - names.begin());
  ASSERT_LT(index, names.size()) << column;
  for (const auto row : rows) std::memcpy(bytes.data() + body + (row * names.size() + index) * 4, &value, 4);
  writeFileAtomically(file, bytes);
}

// Every JSON text a written export holds: its meta files, and the one inside a SOG bundle.
std::vector<std::string> jsonTexts(const fs::path& folder) {
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".json")) texts.push_back(readFile(entry.path()));
    if (name.ends_with(".sog")) {
      const std::string bytes = readFile(entry.path());
      const auto start = bytes.rfind("{\"version\"");
      if (start == std::string::npos) {
        ADD_FAILURE() << "no meta.json in " << name;
        continue;
      }
      std::istringstream rest(bytes.substr(start));
      nlohmann::json meta;
      rest >> meta;
      texts.push_back(meta.dump());
    }
  }
  return texts;
}

struct CompressedFormat {
  const char* format;
  const char* output;    // the name asked for
  const char* readBack;  // the file the converter reads back
};

const CompressedFormat kCompressedFormats[] = {
    {"sog", "scan.sog", "scan.sog"},
    {"sog-meta", "scan-meta.json", "scan-meta.json"},
    {"lod", "scan-lod-meta.json", "scan-0_0/meta.json"},
    {"spz", "scan.spz", "scan.spz"},
    {"compressed-ply", "scan.compressed.ply", "scan.compressed.ply"},
};

void PrintTo(const CompressedFormat& format, std::ostream* out) { *out << format.format; }

class NonFiniteSplatsTest : public ExportScriptTest, public ::testing::WithParamInterface<CompressedFormat> {};

// Two splats with NaN or an infinity in one column of each family: the compressed file holds the
// other splats, every written number is finite, and the script says what it left out.
TEST_P(NonFiniteSplatsTest, AreLeftOutAndSaidSo) {
  const CompressedFormat format = GetParam();
  const float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* column;
    float value;
  };
  const Case cases[] = {
      {"x", nan},       {"z", infinity},       {"scale_1", nan}, {"scale_2", infinity}, {"rot_2", nan},
      {"rot_0", -infinity}, {"opacity", nan}, {"opacity", infinity}, {"f_dc_1", nan}, {"f_dc_0", -infinity},
      {"f_rest_30", nan}, {"f_rest_0", infinity},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.column) + "-" + (std::isnan(c.value) ? "nan" : c.value > 0 ? "infinity" : "minus-infinity");
    SCOPED_TRACE(name);
    const fs::path out = folder / name;
    fs::create_directories(out);
    const fs::path scene = folder / (name + ".ply");
    testing::writeSeededSplatPLY(scene, kSplats);
    setValues(scene, c.column, {17, 1500}, c.value);

    const auto run = runScript({"--input", scene.string(), "--output", (out / format.output).string(), "--format", format.format});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Left out 2 of 2000 splats with a value that is not a finite number (NaN or infinity).\n"),
              std::string::npos)
        << run.err;
    for (const auto& text : jsonTexts(out)) {
      for (const char* word : {"null", "NaN", "Infinity"}) EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
    }
    const fs::path back = folder / (name + "-back.ply");
    convertWithConverter(out / format.readBack, back);
    const auto decoded = readFloatPly(back);
    EXPECT_EQ(decoded.count, std::size_t(kSplats - 2));
    EXPECT_TRUE(std::all_of(decoded.values.begin(), decoded.values.end(), [](float v) { return std::isfinite(v); }));
  }
}

// With not one finite splat there is nothing to write, and the script says why.
TEST_P(NonFiniteSplatsTest, ASceneOfNoneButThemIsRefused) {
  const CompressedFormat format = GetParam();
  const fs::path scene = folder / "broken.ply";
  testing::writeSeededSplatPLY(scene, 3);
  setValues(scene, "opacity", {0, 1, 2}, std::numeric_limits<float>::quiet_NaN());
  const auto run = runScript({"--input", scene.string(), "--output", (folder / format.output).string(), "--format", format.format});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("Error: None of the 3 splats can be exported: every one has a value that is not a finite number "
                         "(NaN or infinity).\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(folder / format.output));
}

INSTANTIATE_TEST_SUITE_P(CompressedFormats, NonFiniteSplatsTest, ::testing::ValuesIn(kCompressedFormats),
                         [](const auto& info) {
                           std::string name = info.param.format;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Plain PLY is the scene as it is, every splat kept.
TEST_F(ExportScriptTest, PlyKeepsNonFiniteSplats) {
  const fs::path scene = folder / "scene.ply";
  testing::writeSeededSplatPLY(scene, kSplats);
  setValues(scene, "x", {3}, std::numeric_limits<float>::quiet_NaN());
  const auto run = runScript({"--input", scene.string(), "--output", (folder / "copy.ply").string(), "--format", "ply"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Left out"), std::string::npos) << run.err;
  EXPECT_EQ(readFloatPly(folder / "copy.ply").count, std::size_t(kSplats));
}

// A scene of another layout (x as a double), which the converter first turns into a binary copy
// in the script's temporary folder: that copy goes when the script is stopped.
TEST_F(ExportScriptTest, AStoppedScriptLeavesNothingInItsTemporaryFolder) {
  const fs::path scene = folder / "double-x.ply";
  testing::writeSeededSplatPLY(folder / "float.ply", 40000, 5);
  testing::writeWithDoubleX(folder / "float.ply", scene);
  const fs::path temporary = folder / "tmp";
  fs::create_directories(temporary);
  auto run = ChildProcess::start(testing::scriptOptions(
      {"--input", scene.string(), "--output", (folder / "stopped.sog").string(), "--format", "sog"}, {{"TMPDIR", temporary.string()}}));
  const auto holdsAFile = [&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(temporary, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file(error)) return true;
    return false;
  };
  ASSERT_TRUE(testing::waitUntil(holdsAFile, std::chrono::seconds(120)));
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);  // the script alone, not its process group
  const auto status = run.wait();
  EXPECT_FALSE(status.succeeded());
  EXPECT_TRUE(fs::is_empty(temporary)) << fs::directory_iterator(temporary)->path();
  EXPECT_FALSE(fs::exists(folder / "stopped.sog"));
}

// The processes whose parent is `parent` and whose command line runs the conversion script.
// What /proc says of a process, or nothing once it is gone.
std::string procText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<pid_t> scriptsStartedBy(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = procText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const std::string commandLine = procText(entry.path() / "cmdline");
    if (commandLine.find("convert-splat.mjs") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Whether `pid` has ended (gone, or a zombie nobody has reaped yet).
bool hasEnded(pid_t pid) {
  const std::string text = procText(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Fault: the application killed during an export left its conversion script running to its end
// (about ten seconds for a large scene), converting for nobody.
// Killed while the script converts, the application takes the script with it: it ends before it
// has written its export.
TEST_F(ExportScriptTest, AScriptEndsWithTheApplicationThatIsKilledDuringItsExport) {
  const fs::path scene = folder / "large.ply";
  testing::writeSeededSplatPLY(scene, 40000, 5);
  SplatExportEnvironment environment;
  environment.resources = fs::path(OT_BUILD_DIR) / "share/orvale-tamrik";
  environment.variable = [](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return "/usr/bin:/bin";
    if (name == "ORVALE_TAMRIK_NODE_PATH") return "/usr/bin/node";
    return std::nullopt;
  };
  environment.installedNodePaths = {};
  environment.temporaryFolder = folder / "tmp";
  fs::create_directories(environment.temporaryFolder);
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    try {
      SplatExportBridge(environment).exportSplat(scene, folder / "killed.sog", SplatExportFormat::sog);
    } catch (...) {
    }
    ::_exit(0);
  }
  const fs::path works = environment.temporaryFolder / "OrvaleTamrikSplatExport";
  std::vector<pid_t> scripts;
  // Killed once the script runs: a scene this large takes it seconds to convert.
  ASSERT_TRUE(testing::waitUntil([&] { return !(scripts = scriptsStartedBy(application)).empty(); },
                                 std::chrono::seconds(120)))
      << "the export never started its script";
  ASSERT_EQ(::kill(application, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(application, &status, 0), application);
  ASSERT_TRUE(testing::waitUntil([&] { return hasEnded(scripts.front()); }, std::chrono::seconds(120)))
      << "the script ran on after the application was killed";
  // Ended by the kill, not by finishing: nothing of its export was written.
  std::error_code error;
  for (fs::recursive_directory_iterator it(works, error), end; !error && it != end; it.increment(error))
    EXPECT_NE(it->path().filename(), "killed.sog") << "the script finished its export for nobody";
  EXPECT_FALSE(fs::exists(folder / "killed.sog"));
}

// The package's index is written after its chunks: a run that fails on the way leaves none.
TEST_F(ExportScriptTest, ALodExportThatFailsPartWayWritesNoIndex) {
  const fs::path scene = folder / "scene.ply";
  testing::writeSeededSplatPLY(scene, kSplats);
  writeFileAtomically(folder / "scan-0_0", "a file where the first chunk's folder would go");
  const auto run = runScript({"--input", scene.string(), "--output", (folder / "scan-lod-meta.json").string(), "--format", "lod"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_FALSE(fs::exists(folder / "scan-lod-meta.json"));
}

// Fault: on the converter's path (a scene not of the engine's layout) sidecar images and chunk
// folders kept their bare names, so the second export replaced the first one's.
// Two sidecar exports and two LOD packages installed by the application into one folder: each
// one still reads back as its own scene, from the engine's layout and from another.
class ManyFileExportsTest : public ExportScriptTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ManyFileExportsTest, IntoOneFolderKeepApart) {
  testing::writeSeededSplatPLY(folder / "first.ply", kSplats, 7);
  testing::writeSeededSplatPLY(folder / "second.ply", 1500, 9);
  if (GetParam()) {
    for (const char* name : {"first", "second"}) {
      fs::rename(folder / (std::string(name) + ".ply"), folder / "float.ply");
      testing::writeWithDoubleX(folder / "float.ply", folder / (std::string(name) + ".ply"));
    }
  }
  struct Case {
    SplatExportFormat format;
    std::string first, second;          // the names asked for
    std::string firstBack, secondBack;  // the files the converter reads back
  };
  const Case cases[] = {
      {SplatExportFormat::sogMeta, "first-meta.json", "second-meta.json", "first-meta.json", "second-meta.json"},
      {SplatExportFormat::lod, "first-lod-meta.json", "second-lod-meta.json", "first-0_0/meta.json", "second-0_0/meta.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const fs::path shared = folder / c.first;
    SplatExportBridge().exportSplat(folder / "first.ply", shared / c.first, c.format);
    convertWithConverter(shared / c.firstBack, folder / "first-alone.ply");
    SplatExportBridge().exportSplat(folder / "second.ply", shared / c.second, c.format);
    convertWithConverter(shared / c.firstBack, folder / "first-beside.ply");
    convertWithConverter(shared / c.secondBack, folder / "second-back.ply");

    EXPECT_TRUE(readFile(folder / "first-alone.ply") == readFile(folder / "first-beside.ply"));
    EXPECT_EQ(readFloatPly(folder / "first-beside.ply").count, std::size_t(kSplats));
    EXPECT_EQ(readFloatPly(folder / "second-back.ply").count, 1500u);
  }
  int images = 0;
  for (const auto& entry : fs::directory_iterator(folder / "first-meta.json")) {
    const auto name = entry.path().filename().string();
    if (!name.ends_with(".webp")) continue;
    ++images;
    EXPECT_TRUE(name.starts_with("first-") || name.starts_with("second-")) << name;
  }
  EXPECT_EQ(images, 14);
  for (const auto& entry : fs::directory_iterator(folder / "first-lod-meta.json")) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("first-") || name.starts_with("second-")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManyFileExportsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DoubleX" : "EngineLayout"; });

// Every file reference of the index `index` (and of the SOG meta files it names), resolved as a
// web viewer resolves it: as a URL relative to the index's own http URL. Each is the path the
// resolved URL asks the server for, decoded, below "/exports/", or "#"/"?" followed by what
// broke it.
std::vector<std::pair<std::string, std::string>> resolvedOnTheWeb(const fs::path& index) {
  static const char* kResolver = R"(
    import fs from 'node:fs';
    import path from 'node:path';
    const [indexFile] = process.argv.slice(1);
    const found = [];
    const visit = (file, url) => {
      const walk = (value, key) => {
        if (Array.isArray(value)) {
          for (const item of value) {
            if (typeof item === 'string' && (key === 'files' || key === 'filenames')) resolve(item);
            else walk(item, key);
          }
        } else if (value && typeof value === 'object') {
          for (const [k, v] of Object.entries(value)) {
            if (k === 'environment' && typeof v === 'string') resolve(v);
            else walk(v, k);
          }
        }
      };
      const resolve = (reference) => {
        const resolved = new URL(reference, url);
        const broken = resolved.hash ? '#' + resolved.hash : resolved.search ? '?' + resolved.search : '';
        const served = decodeURIComponent(resolved.pathname);
        found.push([reference, broken || served]);
        if (!broken && served.endsWith('meta.json') && served.startsWith('/exports/')) {
          visit(path.join(path.dirname(indexFile), served.slice('/exports/'.length)), resolved);
        }
      };
      walk(JSON.parse(fs.readFileSync(file, 'utf8')));
    };
    visit(indexFile, new URL('http://127.0.0.1:8000/exports/' + encodeURIComponent(path.basename(indexFile))));
    process.stdout.write(JSON.stringify(found));
  )";
  ChildProcessOptions options;
  options.executable = "node";
  options.arguments = {"--input-type=module", "-e", kResolver, index.string()};
  auto child = ChildProcess::start(options);
  const auto status = child.wait();
  EXPECT_TRUE(status.succeeded()) << child.standardError();
  return nlohmann::json::parse(child.standardOutput()).get<std::vector<std::pair<std::string, std::string>>>();
}

// Fault: the index named its companions with the person's name raw ("Scan #2 50%?-means_l.webp"),
// which a web viewer loads as "Scan " ("#" starts a fragment): the export loaded nothing on the
// web. Whatever the name, every reference resolved against the index's http URL asks for a file
// that is there, the index keeps the name given, and the converter reads the export back.
class CompanionNamesTest : public ExportScriptTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompanionNamesTest, LoadOnTheWebWhateverTheName) {
  testing::writeSeededSplatPLY(folder / "scene.ply", 1500, 5);
  if (GetParam()) {
    fs::rename(folder / "scene.ply", folder / "float.ply");
    testing::writeWithDoubleX(folder / "float.ply", folder / "scene.ply");
  }
  const char* names[] = {"Scan #2 50%?", "Über Ω", " leading space", "C:scan", "back\\slash", ".hidden",
                         "a&b=c;d+e[x]{y}|<z>^`'\"\tend"};
  const std::pair<SplatExportFormat, const char*> formats[] = {{SplatExportFormat::sogMeta, "-meta.json"},
                                                               {SplatExportFormat::lod, "-lod-meta.json"}};
  for (const auto& [format, ending] : formats) {
    for (std::size_t n = 0; n < std::size(names); ++n) {
      const std::string indexName = std::string(names[n]) + ending;
      SCOPED_TRACE(indexName);
      const fs::path out = folder / (std::string(commandLineName(format)) + "-" + std::to_string(n));
      fs::create_directories(out);
      const fs::path written = SplatExportBridge().exportSplat(folder / "scene.ply", out / indexName, format);
      EXPECT_EQ(written, out / indexName);
      const auto references = resolvedOnTheWeb(written);
      EXPECT_GE(references.size(), format == SplatExportFormat::lod ? 6u : 5u);
      for (const auto& [reference, served] : references) {
        ASSERT_TRUE(served.starts_with("/exports/")) << reference << " loads " << served;
        EXPECT_TRUE(fs::is_regular_file(out / served.substr(9))) << reference << " loads " << served;
      }
      // Nothing hidden, nothing left out: every file of the export is one the index names.
      std::size_t files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
      EXPECT_EQ(files, references.size() + 1);
      // The converter reads an LOD package's chunks, not its index; it takes a "?" in a file's
      // name for a query, so a sidecar index is read back through a copy of a plain name.
      fs::path readBack = out / references.front().second.substr(9);
      if (format == SplatExportFormat::sogMeta) fs::copy_file(written, readBack = out / "read-back-meta.json");
      const fs::path back = folder / "back.ply";
      convertWithConverter(readBack, back);
      EXPECT_EQ(readFloatPly(back).count, 1500u);
      fs::remove(back);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CompanionNamesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DoubleX" : "EngineLayout"; });

// The file a converter reads an export back from: a sidecar index through a copy of a plain
// name (the converter takes a "?" in a name for a query), an LOD package by its first chunk.
fs::path readBackFile(const fs::path& index, SplatExportFormat format) {
  if (format == SplatExportFormat::sogMeta) {
    const fs::path copy = index.parent_path() / "read-back-meta.json";
    fs::copy_file(index, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  const auto json = nlohmann::json::parse(readFile(index));
  return index.parent_path() / json.at("filenames").at(0).get<std::string>();
}

// Fault: "scan 1" and "scan_1" (and "Scan #2 50%?" and "Scan _2 50__") named their companions
// alike, so the script run alone with --overwrite wrote the second export's images under the
// first one's names, and the first index showed the second scene. Each export of such a pair
// into one folder reads back as its own scene, and the script names its companions as the
// application does.
TEST_F(ExportScriptTest, NamesThatMeetOnceMadeSafeKeepTheirOwnCompanions) {
  testing::writeSeededSplatPLY(folder / "first.ply", 1200, 7, 0);
  testing::writeSeededSplatPLY(folder / "second.ply", 900, 9, 0);
  const std::pair<const char*, const char*> pairs[] = {{"scan 1", "scan_1"}, {"Scan #2 50%?", "Scan _2 50__"}};
  const std::pair<SplatExportFormat, const char*> formats[] = {{SplatExportFormat::sogMeta, "-meta.json"},
                                                               {SplatExportFormat::lod, "-lod-meta.json"}};
  for (const auto& [format, ending] : formats) {
    for (const auto& [first, second] : pairs) {
      SCOPED_TRACE(std::string(first) + ending);
      const fs::path out = folder / (std::string(commandLineName(format)) + "-" + first);
      fs::create_directories(out);
      const fs::path firstIndex = out / (std::string(first) + ending), secondIndex = out / (std::string(second) + ending);
      for (const auto& [input, index] : {std::pair{folder / "first.ply", firstIndex}, std::pair{folder / "second.ply", secondIndex}}) {
        const auto run = runScript({"--input", input.string(), "--output", index.string(), "--format",
                                    std::string(commandLineName(format)), "--overwrite"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
      }
      for (const auto& [index, count] : {std::pair{firstIndex, 1200u}, std::pair{secondIndex, 900u}}) {
        const fs::path back = folder / "back.ply";
        convertWithConverter(readBackFile(index, format), back);
        EXPECT_EQ(readFloatPly(back).count, count) << index;
        fs::remove(back);
      }
      // Every file beside the indexes is one of theirs by the application's rule.
      for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name == firstIndex.filename() || name == secondIndex.filename() || name == "read-back-meta.json") continue;
        EXPECT_NE(isCompanionName(format, firstIndex, name), isCompanionName(format, secondIndex, name)) << name;
      }
    }
  }
}

struct ReplacedExport {
  SplatExportFormat format;
  const char* index;
};

const ReplacedExport kReplacedExports[] = {{SplatExportFormat::sogMeta, "scan-meta.json"},
                                           {SplatExportFormat::lod, "scan-lod-meta.json"}};

// Fault: a confirmed replace of a multi-file export that failed part-way (a full disk) left the
// earlier export's files mixed with the new one's. On a file system too small for both, the new
// export fails for space, and the folder holds the earlier export byte for byte, nothing else.
TEST_F(ExportScriptTest, AReplaceThatRunsOutOfSpaceLeavesTheEarlierExportWhole) {
  testing::writeSeededSplatPLY(folder / "old.ply", 400, 3, 0);
  testing::writeSeededSplatPLY(folder / "new.ply", 12000, 4, 0);
  for (const auto& replaced : kReplacedExports) {
    SCOPED_TRACE(replaced.index);
    const fs::path measured = folder / "measured" / commandLineName(replaced.format);
    SplatExportBridge().exportSplat(folder / "old.ply", measured / "old" / replaced.index, replaced.format);
    SplatExportBridge().exportSplat(folder / "new.ply", measured / "new" / replaced.index, replaced.format);
    const auto oldSize = testing::pagedSize(measured / "old"), newSize = testing::pagedSize(measured / "new");
    ASSERT_GT(newSize, 4 * oldSize);
    std::string whyNot;
    const auto small =
        testing::SmallFilesystem::mount(folder / "small" / commandLineName(replaced.format), oldSize + newSize / 2, whyNot);
    if (!small) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
    SplatExportBridge().exportSplat(folder / "old.ply", small->folder() / replaced.index, replaced.format);
    const auto before = testing::filesBelow(small->folder());
    try {
      SplatExportBridge().exportSplat(folder / "new.ply", small->folder() / replaced.index, replaced.format, std::nullopt,
                                      ExistingDestination::replace);
      ADD_FAILURE() << "the export fitted";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    }
    EXPECT_EQ(testing::filesBelow(small->folder()), before);
  }
}

// A confirmed replace takes the earlier export out whole: an SH palette the new scene has no use
// for, or a chunk folder it does not fill, is not left beside the new index.
TEST_F(ExportScriptTest, AReplaceLeavesNothingOfTheEarlierExport) {
  testing::writeSeededSplatPLY(folder / "with-sh.ply", 3000, 3, 45);
  testing::writeSeededSplatPLY(folder / "without-sh.ply", 3000, 4, 0);
  const fs::path out = folder / "out";
  SplatExportBridge().exportSplat(folder / "with-sh.ply", out / "scan-meta.json", SplatExportFormat::sogMeta);
  ASSERT_TRUE(fs::exists(out / "scan-shN_labels.webp"));
  SplatExportBridge().exportSplat(folder / "with-sh.ply", out / "scan-lod-meta.json", SplatExportFormat::lod);
  fs::create_directories(out / "scan-0_7");
  writeFileAtomically(out / "scan-0_7" / "meta.json", "{}");
  const fs::path alone = folder / "alone";
  SplatExportBridge().exportSplat(folder / "without-sh.ply", alone / "scan-meta.json", SplatExportFormat::sogMeta);
  SplatExportBridge().exportSplat(folder / "without-sh.ply", alone / "scan-lod-meta.json", SplatExportFormat::lod);

  SplatExportBridge().exportSplat(folder / "without-sh.ply", out / "scan-meta.json", SplatExportFormat::sogMeta, std::nullopt,
                                  ExistingDestination::replace);
  SplatExportBridge().exportSplat(folder / "without-sh.ply", out / "scan-lod-meta.json", SplatExportFormat::lod, std::nullopt,
                                  ExistingDestination::replace);
  auto names = [](const fs::path& at) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(at)) found.push_back(fs::relative(entry.path(), at).string());
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(out), names(alone));
}

// Fault: the converter read an ASCII PLY's text as float bytes (x = -0.801931 came out 4.15e-05,
// "nan" and "1e400" vanished) and every format exited 0. A PLY not stored binary little-endian is
// refused, as the viewer refuses it, and nothing is written.
TEST_F(ExportScriptTest, APlyNotStoredBinaryLittleEndianIsRefused) {
  const auto names = testing::standardProperties(0);
  struct Storage {
    const char* format;
    const char* said;
  };
  const Storage storages[] = {{"ascii", "an ASCII PLY file"}, {"binary_big_endian", "a big-endian binary PLY file"}};
  const char* formats[][2] = {{"ply", "out.ply"}, {"compressed-ply", "out.compressed.ply"}, {"spz", "out.spz"},
                              {"csv", "out.csv"}, {"glb", "out.glb"}, {"sog", "out.sog"},
                              {"sog-meta", "out-meta.json"}, {"lod", "out-lod-meta.json"}};
  for (const auto& storage : storages) {
    std::ostringstream text;
    text << "ply\r\nformat " << storage.format << " 1.0\r\nelement vertex 2\r\n";
    for (const auto& n : names) text << "property float " << n << "\r\n";
    text << "end_header\r\n";
    for (const char* row : {"-0.801931", "nan"}) {
      text << row;
      for (std::size_t k = 1; k < names.size(); ++k) text << " 1e400";
      text << "\r\n";
    }
    const fs::path scene = folder / (std::string(storage.format) + ".ply");
    writeFileAtomically(scene, text.str());
    for (const auto& [format, output] : formats) {
      SCOPED_TRACE(std::string(storage.format) + " as " + format);
      const fs::path out = folder / format;
      fs::create_directories(out);
      const auto run = runScript({"--input", scene.string(), "--output", (out / output).string(), "--format", format});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.out.empty()) << run.out;
      EXPECT_NE(run.err.find(std::string("Error: The splat file is ") + storage.said +
                             "; only binary little-endian PLY files can be exported."),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(fs::is_empty(out));
    }
  }
}

// Fault: the plain PLY export dropped the engine's header comments, among them "Vertical axis",
// which stands the scene upright when it is read back.
TEST_F(ExportScriptTest, PlyKeepsTheHeaderComments) {
  const fs::path scene = folder / "scene.ply";
  testing::writeSeededSplatPLY(scene, 50);
  std::string bytes = readFile(scene);
  bytes.replace(bytes.find("comment test\n"), 13, "comment Exported from Vrenna\ncomment Vertical axis: 0 -1 0.5\nobj_info steps 8000\n");
  writeFileAtomically(scene, bytes);
  const auto run = runScript({"--input", scene.string(), "--output", (folder / "copy.ply").string(), "--format", "ply"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string copy = readFile(folder / "copy.ply");
  EXPECT_EQ(copy, bytes);
}

// Fault: SOG stored positions, rotations and opacity truncated, up to a whole step off where
// rounding is half a step at most. Read back by the pinned converter, every position lies within
// half a step of its splat's, and so does opacity.
TEST_F(ExportScriptTest, SogRoundsToTheNearestStepAndReadsBack) {
  const fs::path scene = folder / "scene.ply";
  testing::writeSeededSplatPLY(scene, kSplats, 11, 0);
  const auto run = runScript({"--input", scene.string(), "--output", (folder / "scan-meta.json").string(), "--format", "sog-meta"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  convertWithConverter(folder / "scan-meta.json", folder / "back.ply");
  const auto original = readFloatPly(scene);
  const auto back = readFloatPly(folder / "back.ply");
  ASSERT_EQ(back.count, original.count);
  const auto meta = nlohmann::json::parse(readFile(folder / "scan-meta.json"));
  const auto column = [](const testing::FloatPly& ply, const std::string& name) {
    return std::size_t(std::find(ply.names.begin(), ply.names.end(), name) - ply.names.begin());
  };
  const auto logTransform = [](double v) { return std::copysign(std::log(std::abs(v) + 1), v); };
  const auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
  // The splats come back in another order: each is found by its nearest original.
  double worstPosition = 0, worstOpacity = 0, sumPosition = 0;
  for (std::size_t row = 0; row < back.count; ++row) {
    std::size_t nearest = 0;
    double best = INFINITY;
    for (std::size_t candidate = 0; candidate < original.count; ++candidate) {
      double d = 0;
      for (const char* axis : {"x", "y", "z"}) {
        const double delta = back.at(row, column(back, axis)) - original.at(candidate, column(original, axis));
        d += delta * delta;
      }
      if (d < best) best = d, nearest = candidate;
    }
    for (int axis = 0; axis < 3; ++axis) {
      const std::string name = std::string(1, char('x' + axis));
      const double step = (meta["means"]["maxs"][axis].get<double>() - meta["means"]["mins"][axis].get<double>()) / 65535;
      const double error = std::abs(logTransform(back.at(row, column(back, name))) -
                                    logTransform(original.at(nearest, column(original, name)))) / step;
      worstPosition = std::max(worstPosition, error);
      sumPosition += error;
    }
    const double opacityError = std::abs(sigmoid(back.at(row, column(back, "opacity"))) -
                                         sigmoid(original.at(nearest, column(original, "opacity")))) * 255;
    worstOpacity = std::max(worstOpacity, opacityError);
  }
  EXPECT_LE(worstPosition, 0.5 + 1e-3);
  // Truncation errs by half a step on average, rounding by a quarter.
  EXPECT_LT(sumPosition / (3.0 * back.count), 0.35);
  EXPECT_LE(worstOpacity, 0.5 + 1e-3);
}

}  // namespace
}  // namespace ot
