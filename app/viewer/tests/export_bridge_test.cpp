#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/projects/uuid.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_export_leftovers.h"
#include "cmake/test_main/killed_child.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

void writeText(const fs::path& path, const std::string& text, fs::perms permissions = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, permissions);
}

std::string readText(const fs::path& path) { return readFile(path); }

bool isInside(const fs::path& item, const fs::path& folder) {
  const auto relative = item.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

class ExportBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ot-export-bridge-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    input = root / "checkpoint.ply";
    variables["PATH"] = "/usr/bin:/bin";
    // A stand-in for Node.js that runs the "script" with the shell.
    writeText(root / "bin" / "node", "#!/bin/sh\nexec /bin/sh \"$@\"\n", fs::perms(0755));
    variables["ORVALE_TAMRIK_NODE_PATH"] = (root / "bin" / "node").string();
    writeText(input, "ply splat bytes");
  }
  void TearDown() override {
    // Whatever happened, nothing of any export stays in the work folder.
    const fs::path work = root / "tmp" / "OrvaleTamrikSplatExport";
    if (fs::exists(work)) {
      EXPECT_TRUE(fs::is_empty(work)) << "work folder left behind";
    }
    fs::remove_all(root);
  }

  SplatExportEnvironment environment() const {
    SplatExportEnvironment env;
    env.resources = root / "resources";
    env.variable = [vars = variables](const std::string& name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    env.home = root / "home";
    env.installedNodePaths = {root / "opt" / "node", root / "usr-local" / "node"};
    env.envExecutable = root / "no-env";
    env.temporaryFolder = root / "tmp";
    env.timeLimit = timeLimit;
    return env;
  }

  // A conversion script for the fake node: $2 input, $4 output, $6 format.
  fs::path script(const std::string& body) {
    const fs::path path = root / "script.sh";
    writeText(path, "in=\"$2\"; out=\"$4\"; fmt=\"$6\"\n" + body);
    variables["ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT"] = path.string();
    return path;
  }

  // Exports as after the person confirmed replacing what is at the destination, unless told.
  fs::path exportTo(const fs::path& destination, SplatExportFormat format,
                    ExistingDestination existing = ExistingDestination::replace) {
    return SplatExportBridge(environment()).exportSplat(input, destination, format, std::nullopt, existing);
  }

  template <class Check>
  void expectBridgeError(const fs::path& destination, SplatExportFormat format, SplatExportBridgeError::Kind kind,
                         Check check) {
    try {
      exportTo(destination, format);
      ADD_FAILURE() << "the export succeeded";
    } catch (const SplatExportBridgeError& error) {
      EXPECT_EQ(error.kind(), kind) << error.what();
      check(std::string(error.what()));
    }
  }

  fs::path root;
  fs::path input;
  std::map<std::string, std::string> variables;
  std::chrono::milliseconds timeLimit = std::chrono::minutes(30);
};

TEST_F(ExportBridgeTest, NodeLookupTakesTheFirstExecutableCandidate) {
  variables.erase("ORVALE_TAMRIK_NODE_PATH");
  const auto nvm = root / "home" / ".nvm" / "versions" / "node";
  for (const char* version : {"v9.0.0", "v18.19.0", "v20.11.1"}) writeText(nvm / version / "bin" / "node", "", fs::perms(0755));
  writeText(nvm / ".hidden" / "bin" / "node", "", fs::perms(0755));
  // Only nvm: the greatest version by number, not by letters.
  EXPECT_EQ(locateNodeExecutable(environment()), (NodeExecutable{nvm / "v20.11.1" / "bin" / "node", {}}));
  fs::permissions(nvm / "v20.11.1" / "bin" / "node", fs::perms(0644));
  EXPECT_EQ(locateNodeExecutable(environment()).executable, nvm / "v18.19.0" / "bin" / "node");
  // Earlier candidates win in order: the fixed places, the variable, the bundle's own node.
  writeText(root / "usr-local" / "node", "", fs::perms(0755));
  EXPECT_EQ(locateNodeExecutable(environment()).executable, root / "usr-local" / "node");
  writeText(root / "opt" / "node", "", fs::perms(0755));
  EXPECT_EQ(locateNodeExecutable(environment()).executable, root / "opt" / "node");
  writeText(root / "var-node", "", fs::perms(0644));
  variables["ORVALE_TAMRIK_NODE_PATH"] = (root / "var-node").string();  // not executable: skipped
  EXPECT_EQ(locateNodeExecutable(environment()).executable, root / "opt" / "node");
  fs::permissions(root / "var-node", fs::perms(0755));
  EXPECT_EQ(locateNodeExecutable(environment()).executable, root / "var-node");
  writeText(root / "resources" / "SplatPipeline" / "bin" / "node", "", fs::perms(0755));
  EXPECT_EQ(locateNodeExecutable(environment()).executable, root / "resources" / "SplatPipeline" / "bin" / "node");
}

TEST_F(ExportBridgeTest, WithoutNodeTheChildIsEnvWithNodeAndPathStartsAtUsrBin) {
  variables.erase("ORVALE_TAMRIK_NODE_PATH");
  try {
    locateNodeExecutable(environment());
    ADD_FAILURE() << "found a node";
  } catch (const SplatExportBridgeError& error) {
    EXPECT_EQ(error.kind(), SplatExportBridgeError::Kind::missingTool);
    EXPECT_STREQ(error.what(), kMissingNodeMessage);
  }
  // A stand-in env records its arguments and PATH, then runs the script as node would.
  const fs::path env = root / "no-env";
  writeText(env, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (root / "args").string() + "\"\necho \"$PATH\" > \"" +
                     (root / "path").string() + "\"\nshift\nexec /bin/sh \"$@\"\n",
            fs::perms(0755));
  const fs::path conversion = script("cp \"$in\" \"$out\"; printf '{\"output\": \"%s\"}' \"$out\"\n");
  exportTo(root / "dest" / "scan.ply", SplatExportFormat::ply);
  const std::string args = readText(root / "args");
  EXPECT_TRUE(args.starts_with("node\n" + conversion.string() + "\n--input\n")) << args;
  EXPECT_NE(args.find("\n--format\nply\n--overwrite\n"), std::string::npos) << args;
  EXPECT_EQ(readText(root / "path"),
            "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/bin:/bin\n");
  EXPECT_EQ(readText(root / "dest" / "scan.ply"), "ply splat bytes");
}

TEST_F(ExportBridgeTest, ScriptLookupPrefersTheBundle) {
  writeText(root / "other.mjs", "");
  variables["ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT"] = (root / "other.mjs").string();
  EXPECT_EQ(locateExportScript(environment()), root / "other.mjs");
  const fs::path bundled = root / "resources" / "SplatPipeline" / "bin" / "convert-splat.mjs";
  writeText(bundled, "");
  EXPECT_EQ(locateExportScript(environment()), bundled);
  fs::remove(bundled);
  variables["ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT"] = (root / "missing.mjs").string();
  // The tools are looked up after staging, so the missing script is reported through an export.
  expectBridgeError(root / "dest" / "a.ply", SplatExportFormat::ply, SplatExportBridgeError::Kind::missingTool,
                    [](const std::string& what) { EXPECT_EQ(what, kMissingExportScriptMessage); });
}

TEST_F(ExportBridgeTest, ConvertsWithTheScriptsArgumentsAndInstallsTheAnswer) {
  script("printf '%s\\n' \"$@\" > \"" + (root / "args").string() +
         "\"\n{ echo compressed; cat \"$in\"; } > \"$out\"\nprintf '{\"output\": \"%s\", \"extra\": 1}\\n' \"$out\"\n");
  writeText(root / "dest" / "scan.ply", "old");
  EXPECT_EQ(exportTo(root / "dest" / "scan.ply", SplatExportFormat::compressedPLY), root / "dest" / "scan.ply");
  EXPECT_EQ(readText(root / "dest" / "scan.ply"), "compressed\nply splat bytes");
  const std::string args = readText(root / "args");
  EXPECT_NE(args.find("--input\n" + (root / "tmp" / "OrvaleTamrikSplatExport").string()), std::string::npos) << args;
  EXPECT_NE(args.find("/input-" + input.filename().string() + "\n--output\n"), std::string::npos) << args;
  EXPECT_NE(args.find("/output/scan.ply\n--format\ncompressed-ply\n--overwrite\n"), std::string::npos) << args;
  // No hidden copy is left beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "dest"), fs::directory_iterator()), 1);
}

TEST(ExportFailureMessage, PicksTheErrorLineElseTheLastLine) {
  struct Case {
    const char* name;
    std::string out, err, expected;
  };
  const Case cases[] = {
      {"error line wins", "", "warning: slow\n  Error: no space left  \nat stack\n", "Error: no space left"},
      {"blank stderr takes stdout's last line", "first\nsecond\n", "  \n\n ", "second"},
      {"nothing", "", "", "Splat export failed."},
      {"only blanks", " \n", "\t\r\n", "Splat export failed."},
      {"case-sensitive prefix", "", "error: lower\nlast", "last"},
      {"unicode line separators", "", "one\u2028Error: two\u2029three", "Error: two"},
      {"carriage returns and form feeds", "", "a\rb\fc\vd", "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureMessage(c.out, c.err), c.expected) << c.name;
}

TEST_F(ExportBridgeTest, ExitStatusAndAnswerErrors) {
  using Kind = SplatExportBridgeError::Kind;
  struct Case {
    const char* name;
    std::string body;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"error line", "echo 'warming up' >&2; echo 'Error: the converter ran out of memory' >&2; echo more >&2; exit 1",
       Kind::processFailed, "Error: the converter ran out of memory"},
      {"stdout's last line", "echo '   ' >&2; printf 'one\\ntwo\\n'; exit 2", Kind::processFailed, "two"},
      {"silent failure", "exit 1", Kind::processFailed, "Splat export failed."},
      {"not UTF-8", "printf 'Error: \\377\\376' >&2; exit 1", Kind::processFailed, "Splat export failed."},
      {"empty answer", "exit 0", Kind::invalidOutput, "Splat export did not return an output path."},
      {"progress before the answer", "echo 'converting'; printf '{\"output\": \"%s\"}' \"$out\"", Kind::invalidOutput,
       "converting\n{\"output\": \""},
      {"no output key", "echo '{\"path\": \"x\"}'", Kind::invalidOutput, "{\"path\": \"x\"}\n"},
      {"output not a text", "echo '{\"output\": 3}'", Kind::invalidOutput, "{\"output\": 3}\n"},
      {"not an object", "echo '[\"x\"]'", Kind::invalidOutput, "[\"x\"]\n"},
  };
  for (const auto& c : cases) {
    script(c.body);
    expectBridgeError(root / "dest" / "a.ply", SplatExportFormat::ply, c.kind, [&](const std::string& what) {
      if (c.kind == Kind::invalidOutput && c.name == std::string("progress before the answer"))
        EXPECT_TRUE(what.starts_with(c.message)) << c.name << ": " << what;
      else
        EXPECT_EQ(what, c.message) << c.name;
    });
    EXPECT_FALSE(fs::exists(root / "dest" / "a.ply")) << c.name;
  }
}

TEST_F(ExportBridgeTest, AnswersOutsideTheOutputAreaAreRefused) {
  writeText(root / "dest" / "a.ply", "old");
  writeText(root / "secret", "another user's file");
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"absolute path elsewhere", "printf '{\"output\": \"%s\"}' '" + (root / "secret").string() + "'"},
      {"dot-dot to the staged input", "printf '{\"output\": \"%s\"}' \"$(dirname \"$out\")/../$(basename \"$in\")\""},
      {"link to a file outside", "ln -s '" + (root / "secret").string() + "' \"$out\"; printf '{\"output\": \"%s\"}' \"$out\""},
      {"missing file", "printf '{\"output\": \"%s\"}' \"$out\""},
      {"a folder", "mkdir \"$out\"; printf '{\"output\": \"%s\"}' \"$out\""},
  };
  for (const auto& c : cases) {
    script(c.body);
    expectBridgeError(root / "dest" / "a.ply", SplatExportFormat::ply, SplatExportBridgeError::Kind::invalidOutput,
                      [&](const std::string& what) { EXPECT_NE(what.find("Splat export answered"), std::string::npos) << c.name << ": " << what; });
    EXPECT_EQ(readText(root / "dest" / "a.ply"), "old") << c.name;
  }
}

TEST_F(ExportBridgeTest, FolderFormatsInstallTheOutputAreaWithSubfolders) {
  script(
      "d=$(dirname \"$out\"); echo meta > \"$out\"; mkdir \"$d/scan-0_0\"; echo chunk > \"$d/scan-0_0/meta.json\";"
      " echo hidden > \"$d/.tmp\"; echo webp > \"$d/scan-means.webp\"; printf '{\"output\": \"%s\"}' \"$out\"");
  writeText(root / "dest" / "scan-means.webp", "old means");
  writeText(root / "dest" / "scan-0_0" / "stale.json", "stale");
  exportTo(root / "dest" / "scan-lod-meta.json", SplatExportFormat::lod);
  EXPECT_EQ(readText(root / "dest" / "scan-lod-meta.json"), "meta\n");
  EXPECT_EQ(readText(root / "dest" / "scan-means.webp"), "webp\n");
  EXPECT_EQ(readText(root / "dest" / "scan-0_0" / "meta.json"), "chunk\n");
  // The subfolder replaces the old one whole; hidden entries are not installed.
  EXPECT_FALSE(fs::exists(root / "dest" / "scan-0_0" / "stale.json"));
  EXPECT_FALSE(fs::exists(root / "dest" / ".tmp"));
}

// Fault: the files of a multi-file export were installed by their bare names, so an export
// "b-meta.json" replaced the images of "a-meta.json" beside it and both reported success.
TEST_F(ExportBridgeTest, AFileNotNamedAfterItsIndexIsNeverInstalled) {
  struct Case {
    SplatExportFormat format;
    std::string index, bare;
  };
  const Case cases[] = {
      {SplatExportFormat::sogMeta, "b-meta.json", "means_l.webp"},
      {SplatExportFormat::sogMeta, "b-meta.json", "a-means_l.webp"},
      {SplatExportFormat::lod, "b-lod-meta.json", "0_0"},
      {SplatExportFormat::voxel, "b.voxel.json", "a.voxel.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index + " with " + c.bare);
    fs::remove_all(root / "dest");
    writeText(root / "dest" / "a-meta.json", "a's index");
    writeText(root / "dest" / c.bare, "a's file");
    script("d=$(dirname \"$out\"); echo meta > \"$out\"; echo b > \"$d/" + c.bare +
           "\"; printf '{\"output\": \"%s\"}' \"$out\"");
    expectBridgeError(root / "dest" / c.index, c.format, SplatExportBridgeError::Kind::invalidOutput,
                      [&](const std::string& what) { EXPECT_NE(what.find(c.bare), std::string::npos) << what; });
    EXPECT_EQ(readText(root / "dest" / c.bare), "a's file");
    EXPECT_FALSE(fs::exists(root / "dest" / c.index));
  }
}

// Fault: a name typed without the format's suffix was installed as "side-one.json", which
// outside readers refuse to open as an index.
TEST_F(ExportBridgeTest, AnIndexNameWithoutItsSuffixGetsIt) {
  script("d=$(dirname \"$out\"); n=$(basename \"$out\"); echo meta > \"$out\"; echo webp > \"$d/${n%meta.json}means_l.webp\";"
         " printf '{\"output\": \"%s\"}' \"$out\"");
  EXPECT_EQ(exportTo(root / "dest" / "side-one.json", SplatExportFormat::sogMeta), root / "dest" / "side-one-meta.json");
  EXPECT_EQ(readText(root / "dest" / "side-one-meta.json"), "meta\n");
  EXPECT_EQ(readText(root / "dest" / "side-one-means_l.webp"), "webp\n");
  EXPECT_FALSE(fs::exists(root / "dest" / "side-one.json"));
}

// A stopped export (the application quits) ends the script's process group and leaves nothing of
// its work folder, the script's own temporary files included.
TEST_F(ExportBridgeTest, AStoppedExportEndsTheScriptAndRemovesItsWorkFolder) {
  script("echo partial > \"$TMPDIR/finite-splats.ply\"; echo \"$TMPDIR\" > '" + (root / "script-tmp").string() +
         "'; sleep 60 & sleep 60; echo '{}'");
  CancellationSource stop;
  auto env = environment();
  env.stop = stop.token();
  std::exception_ptr error;
  std::thread exporting([&] {
    try {
      SplatExportBridge(env).exportSplat(input, root / "dest" / "a.sog", SplatExportFormat::sog);
    } catch (...) {
      error = std::current_exception();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  while (!fs::exists(root / "script-tmp") && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.cancel();
  exporting.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  std::string scriptTemporary = readText(root / "script-tmp");
  scriptTemporary.pop_back();
  EXPECT_TRUE(isInside(scriptTemporary, root / "tmp" / "OrvaleTamrikSplatExport")) << scriptTemporary;
  EXPECT_FALSE(fs::exists(scriptTemporary));
  EXPECT_FALSE(fs::exists(root / "dest" / "a.sog"));
}

// Fault: the work folders of exports a quit or a kill cut short stayed for ever in the
// (memory-backed) runtime folder. Only the bridge's own folders that no running export holds
// are removed, and a link is never followed out of them.
TEST_F(ExportBridgeTest, StaleWorkFoldersAreRemovedAndRunningOnesKept) {
  const fs::path folders = root / "tmp" / "OrvaleTamrikSplatExport";
  const auto name = [] { return Uuid::random().toString(); };
  const fs::path outside = root / "outside";
  writeText(outside / "keep.txt", "not the bridge's");
  // Killed: its lock file is there and held by nobody.
  const fs::path killed = folders / name();
  writeText(killed / ".running", "");
  writeText(killed / "tmp" / "finite-splats.ply", "248 MB");
  fs::create_directory_symlink(outside, killed / "tmp" / "link");
  // Running: its lock is held.
  const fs::path running = folders / name();
  writeText(running / ".running", "");
  writeText(running / "input-scene.ply", "staged");
  const int lock = ::open((running / ".running").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // From a run before the lock: without one, old, and new.
  const fs::path old = folders / name();
  writeText(old / "input-scene.ply", "staged");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path fresh = folders / name();
  writeText(fresh / "input-scene.ply", "staged");
  // Not the bridge's: another name, and a link named as a work folder.
  const fs::path other = folders / "notes";
  writeText(other / "a.txt", "kept");
  const fs::path linked = folders / name();
  fs::create_directory_symlink(outside, linked);

  removeStaleExportFolders(root / "tmp");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(running / "input-scene.ply"));
  EXPECT_TRUE(fs::exists(fresh / "input-scene.ply"));
  EXPECT_TRUE(fs::exists(other / "a.txt"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(readText(outside / "keep.txt"), "not the bridge's");
  ::close(lock);
  removeStaleExportFolders(root / "tmp");
  EXPECT_FALSE(fs::exists(running));
  // What the test made itself, which TearDown would take for leftovers.
  fs::remove_all(folders);
}

// Fault: every export replaced whatever was at its destination, confirmed or not.
// Without a confirmed replacement a file at the destination stays, also one that appears while
// the script runs, and a multi-file export installs none of its files while one name is taken.
TEST_F(ExportBridgeTest, AnUnconfirmedExportReplacesNothing) {
  struct Case {
    const char* name;
    SplatExportFormat format;
    fs::path destination;
    fs::path taken;        // the file already there
    bool appearsMeanwhile;  // written by the script while it runs, after any question
  };
  const fs::path dest = root / "dest";
  const Case cases[] = {
      {"the file", SplatExportFormat::ply, dest / "a.ply", dest / "a.ply", false},
      {"the file, meanwhile", SplatExportFormat::ply, dest / "a.ply", dest / "a.ply", true},
      {"a sidecar", SplatExportFormat::lod, dest / "scan-lod-meta.json", dest / "scan-means.webp", false},
      {"a sidecar, meanwhile", SplatExportFormat::lod, dest / "scan-lod-meta.json", dest / "scan-means.webp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    const std::string appear = c.appearsMeanwhile ? "echo other > '" + c.taken.string() + "';" : "";
    script(appear + "d=$(dirname \"$out\"); echo new > \"$out\"; echo webp > \"$d/scan-means.webp\";"
                    " printf '{\"output\": \"%s\"}' \"$out\"");
    if (!c.appearsMeanwhile) writeText(c.taken, "other\n");
    try {
      exportTo(c.destination, c.format, ExistingDestination::keep);
      ADD_FAILURE() << "the export succeeded";
    } catch (const SplatExportBridgeError& error) {
      EXPECT_EQ(error.kind(), SplatExportBridgeError::Kind::destinationExists);
      EXPECT_NE(std::string(error.what()).find("was not replaced"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readText(c.taken), "other\n");
    // Nothing of the export is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
  }
  // Where nothing is in the way the export is installed whole.
  fs::remove_all(dest);
  EXPECT_EQ(exportTo(dest / "scan-lod-meta.json", SplatExportFormat::lod, ExistingDestination::keep),
            dest / "scan-lod-meta.json");
  EXPECT_EQ(readText(dest / "scan-lod-meta.json"), "new\n");
  EXPECT_EQ(readText(dest / "scan-means.webp"), "webp\n");
}

TEST_F(ExportBridgeTest, FolderOutputWithALinkInstallsNothing) {
  writeText(root / "secret", "another user's file");
  script("d=$(dirname \"$out\"); echo meta > \"$out\"; mkdir \"$d/0_0\"; ln -s '" + (root / "secret").string() +
         "' \"$d/0_0/chunk.webp\"; printf '{\"output\": \"%s\"}' \"$out\"");
  expectBridgeError(root / "dest" / "scan-meta.json", SplatExportFormat::sogMeta,
                    SplatExportBridgeError::Kind::invalidOutput,
                    [](const std::string& what) { EXPECT_NE(what.find("0_0/chunk.webp"), std::string::npos) << what; });
  EXPECT_FALSE(fs::exists(root / "dest"));
}

TEST_F(ExportBridgeTest, AHungScriptEndsAtTheTimeLimit) {
  timeLimit = std::chrono::milliseconds(400);
  // The converter child of the script would keep running if only the script were ended.
  script("sleep 60 & sleep 60; echo '{}'");
  const auto start = std::chrono::steady_clock::now();
  expectBridgeError(root / "dest" / "a.ply", SplatExportFormat::ply, SplatExportBridgeError::Kind::processFailed,
                    [](const std::string& what) { EXPECT_EQ(what, "Splat export timed out after 400 milliseconds."); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ExportBridgeTest, AFailedCopyKeepsTheOldDestination) {
  script("echo new > \"$out\"; printf '{\"output\": \"%s\"}' \"$out\"");
  writeText(root / "dest" / "a.ply", "old");
  auto env = environment();
  env.copyFile = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    throw fs::filesystem_error("disk full", to, std::make_error_code(std::errc::no_space_on_device));
  };
  EXPECT_THROW(SplatExportBridge(env).exportSplat(input, root / "dest" / "a.ply", SplatExportFormat::ply, std::nullopt,
                                                 ExistingDestination::replace),
               fs::filesystem_error);
  EXPECT_EQ(readText(root / "dest" / "a.ply"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "dest"), fs::directory_iterator()), 1);
}

// Fault: an export killed while it installed left its hidden items in the person's folder for
// good, and the next export into that folder removed every one, also the earlier export it had
// set aside, so the person had neither. The next export settles them: a copy on its way in goes,
// an item set aside (one by one, as an earlier version did) comes back where its name is free and
// goes where a newer item holds its name; nothing else there is touched: not the person's hidden
// files, not names that only look alike; while another export installs there, its items stay.
TEST_F(ExportBridgeTest, TheNextExportIntoAFolderSettlesWhatAKilledOneLeftThere) {
  script("echo new > \"$out\"; printf '{\"output\": \"%s\"}' \"$out\"");
  const fs::path dest = root / "dest";
  const std::string uuid = Uuid::random().toString();
  const auto setAsideItem = [&](const std::string& name) { return dest / ("." + name + ".replaced-" + uuid); };
  writeText(preparedExportPath(dest / "scan.ply"), "a copy on its way in");
  writeText(setAsideItem("scan-meta.json"), "an earlier index set aside");
  writeText(setAsideItem("scan-0_0") / "meta.json", "an earlier chunk set aside");
  writeText(setAsideItem("notes.txt"), "the notes before");
  writeText(dest / "notes.txt", "the notes after");
  const std::vector<std::string> persons = {".config", ".notes.replaced-not-a-uuid", "scan.ply.replaced-" + uuid,
                                            ".replaced-" + uuid, ".scan.ply.renamed-" + uuid, ".scan.ply.export-" + uuid + "x",
                                            ".scan.ply.replacing-" + uuid.substr(1)};
  for (const auto& name : persons) writeText(dest / name, "the person's");
  const auto contents = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dest)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    // Another export installing there holds the folder as every installing export does (shared):
    // nothing is taken from under it.
    const auto before = contents();
    const int another = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(another, LOCK_SH), 0);
    exportTo(dest / "a.ply", SplatExportFormat::ply);
    auto expected = before;
    expected.push_back("a.ply");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents(), expected);
    ::close(another);
  }
  exportTo(dest / "a.ply", SplatExportFormat::ply);
  std::vector<std::string> kept = persons;
  kept.insert(kept.end(), {"a.ply", "notes.txt", "scan-0_0", "scan-meta.json"});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(contents(), kept);
  for (const auto& name : persons) EXPECT_EQ(readText(dest / name), "the person's");
  EXPECT_EQ(readText(dest / "scan-meta.json"), "an earlier index set aside");
  EXPECT_EQ(readText(dest / "scan-0_0" / "meta.json"), "an earlier chunk set aside");
  EXPECT_EQ(readText(dest / "notes.txt"), "the notes after");
}

// Fault: an export killed after it set the earlier one aside and before it moved the new one in
// lost both: the next export into the folder removed everything set aside. Killed before each
// step of a replace in turn, the folder the next export settles holds the earlier export whole
// (an unfinished one's own new files beside it at most) or the new one whole, never a mix, and
// nothing hidden.
TEST_F(ExportBridgeTest, AReplaceKilledAtAnyStepLeavesTheEarlierExportOrTheNewOneWhole) {
  script("d=$(dirname \"$out\"); echo new meta > \"$out\"; echo new means > \"$d/scan-means_l.webp\";"
         " echo new quats > \"$d/scan-quats.webp\"; printf '{\"output\": \"%s\"}' \"$out\"");
  const fs::path dest = root / "dest";
  const std::map<std::string, std::string> earlier = {
      {"scan-meta.json", "old meta"}, {"scan-means_l.webp", "old means"}, {"scan-sh0.webp", "old sh0"}};
  const std::map<std::string, std::string> replacement = {
      {"scan-meta.json", "new meta\n"}, {"scan-means_l.webp", "new means\n"}, {"scan-quats.webp", "new quats\n"}};
  const auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dest)) files[entry.path().filename().string()] = readText(entry.path());
    return files;
  };
  int earlierKept = 0, replaced = 0;
  for (int step = 0;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    fs::remove_all(dest);
    for (const auto& [name, text] : earlier) writeText(dest / name, text);
    const bool finished = testing_support::runKilledBeforeStep(step, [&] { exportTo(dest / "scan-meta.json", SplatExportFormat::sogMeta); });
    removeStaleExportFolders(root / "tmp");
    { const ExportFolderInstall next(dest); }
    auto found = contents();
    if (found == replacement) {
      ++replaced;
    } else {
      // An unfinished export's file under a name the earlier one did not use may stay beside it.
      if (found.contains("scan-quats.webp") && found["scan-quats.webp"] == "new quats\n") found.erase("scan-quats.webp");
      EXPECT_EQ(found, earlier);
      ++earlierKept;
    }
    if (finished || step > 1000) break;
  }
  // The kills fell before, inside and after the replace.
  EXPECT_GT(earlierKept, 3);
  EXPECT_GT(replaced, 1);
  // A work folder killed while it was being made is left to the start-up sweep's age rule; the
  // test made these itself, which TearDown would take for an export's.
  fs::remove_all(root / "tmp" / "OrvaleTamrikSplatExport");
}

TEST(PrivateTemporaryFolder, IsMadePrivateAndRefusesForeignFolders) {
  const fs::path base = fs::temp_directory_path() / ("ot-private-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path made = makePrivateFolder(base / "mine");
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(made, fs::perms(0755));
  makePrivateFolder(made);
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory_symlink(made, base / "link");
  EXPECT_THROW(makePrivateFolder(base / "link"), std::runtime_error);
  writeText(base / "file", "");
  EXPECT_THROW(makePrivateFolder(base / "file"), std::runtime_error);
  if (::getuid() == 0) {
    fs::create_directory(base / "foreign");
    ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_THROW(makePrivateFolder(base / "foreign"), std::runtime_error);
  }
  fs::remove_all(base);
}

// The GPU probe believes only a plain {"gpu": bool} answer of a script that succeeded; anything
// else, or no Node.js at all, is no answer.
TEST_F(ExportBridgeTest, TheGpuProbeAnswersOnlyWhatTheScriptSaid) {
  const struct {
    const char* body;
    std::optional<bool> answer;
  } cases[] = {
      {"[ \"$1\" = --probe-gpu ] && echo '{\"gpu\": false}'", false},
      {"[ \"$1\" = --probe-gpu ] && echo '{\"gpu\": true}'", true},
      {"echo '{\"gpu\": \"yes\"}'", std::nullopt},
      {"echo 'Error: no WebGPU binding' >&2; exit 1", std::nullopt},
      {"echo 'not json'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The fake node runs the script with the shell: $0 is the script, $1 the probe's argument.
    const fs::path path = root / "probe.sh";
    writeText(path, std::string(c.body) + "\n");
    variables["ORVALE_TAMRIK_SPLAT_PIPELINE_SCRIPT"] = path.string();
    EXPECT_EQ(SplatExportBridge(environment()).probeGpu(), c.answer);
  }
  variables.erase("ORVALE_TAMRIK_NODE_PATH");
  EXPECT_EQ(SplatExportBridge(environment()).probeGpu(), std::nullopt);
}

}  // namespace
}  // namespace ot
