/*
 * Drives ProjectStore against real folders in a temporary directory, with settings held in memory
 * and a replaceable Trash. Stores made one after another over the same settings act as successive
 * starts of the application, which is how the recent list is checked. That list is read on a
 * worker thread and applied on the main one, so the tests run an event loop until the store
 * signals the end. Manifests that never answer are imitated with named pipes, whose open blocks
 * until the other end is opened. Failures are checked together with what must stay unchanged after
 * them: the list, the stored bookmarks, the files and the number of signals.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/common/file_error.h"
#include "app/common/environment.h"
#include "app/platform/bookmark.h"
#include "app/platform/settings.h"
#include "app/projects/project_store.h"
#include "app/projects/project_store_error.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using Code = ProjectStoreError::Code;
using Kind = ProjectStore::ProcessingActivity::Kind;

// Qt allows one application object per process and needs it for event delivery. It keeps
// references to argc and argv, so these must live as long as it does and are static. An instance
// that already exists is used as it is, which leaves `app` null; that is why the result comes from
// instance().
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "ot_projects_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
  (void)app;
}

// Gives each test an empty folder, settings of its own and one store. `store` is declared after
// `root` and `defaults`, which it refers to, and so is also destroyed before them.
class ProjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    root = fs::temp_directory_path() / ("ot-store-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    store = makeStore();
  }
  void TearDown() override {
    // The store goes first, while the folder and settings it works with are still there.
    store.reset();
    fs::remove_all(root);
  }
  // Another store over the same `defaults`: what one saved the next one finds, as after a restart.
  // The returned store captures the fixture and must not outlive it.
  std::unique_ptr<ProjectStore> makeStore() {
    auto made = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    made->setTrashMover([this](const fs::path& item) -> std::expected<fs::path, std::string> {
      // Set by a test to see what the store does when the Trash refuses an item.
      if (refuseTrash) return std::unexpected("The trash is not reachable.");
      trashed.push_back(item);
      // The item is deleted, not moved; the path returned is where it would have gone, and nothing
      // is created there.
      fs::remove_all(item);
      return root / "Trash" / item.filename();
    });
    return made;
  }
  void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next line reads it. An existing file is overwritten.
    std::ofstream(path) << text;
  }
  // Waits for the background load of recent projects to be applied.
  void waitForRecents(ProjectStore& target) {
    QEventLoop loop;
    // Connected before the loop starts, so the signal cannot be missed. The timer ends the loop
    // after 10 seconds, so that a load which never finishes fails the expectations that follow and
    // does not hang the run.
    QObject::connect(&target, &ProjectStore::recentProjectsLoaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // With no load running the signal would not come, and the loop would sit out the whole timer.
    if (target.isLoadingRecentProjects()) loop.exec();
  }
  std::vector<std::string> names(const ProjectStore& target) {
    std::vector<std::string> list;
    for (const auto& project : target.projects()) list.push_back(project.name);
    return list;
  }
  // Reads the settings and not the store, so it shows what a later start would find; with nothing
  // stored the list is empty.
  QVariantList storedBookmarks() { return defaults.value(recentProjectBookmarksKey).toList(); }

  fs::path root;
  MemorySettings defaults;
  std::unique_ptr<ProjectStore> store;
  std::vector<fs::path> trashed;
  bool refuseTrash = false;
};

TEST(ProjectFolderNames, AreSanitised) {
  // Both long names are 300 bytes. The first is cut to 231; the second to 230, because the 231st
  // byte is the first half of an é and a cut there would leave invalid UTF-8. With the 13 bytes of
  // ".orvaletamrik" the longest folder name is 244 bytes, under the 255 that common Linux file
  // systems allow.
  const std::string longName(300, 'x');
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string name;
    std::string folder;
  };
  // Separators, reserved characters and a zero byte each become "-", and surrounding white space
  // goes. Only dots at the start are replaced, so "v1.2..3" stays as it is, while "../../etc"
  // becomes "--" for the leading dots, "-" for the slash, then "..", "-" and "etc". Nothing left
  // over gives "Untitled Project".
  const Case cases[] = {
      {"My/Scan: 1", "My-Scan- 1"},
      {"  Garden \n", "Garden"},
      {"a\\b:c?d%e*f|g\"h<i>j", "a-b-c-d-e-f-g-h-i-j"},
      {"//", "--"},
      {"", "Untitled Project"},
      {" \t\n", "Untitled Project"},
      {"..", "--"},
      {".", "-"},
      {"../../etc", "---..-etc"},
      {".hidden", "-hidden"},
      {"v1.2..3", "v1.2..3"},
      {std::string("a\0b", 3), "a-b"},
      {longName, std::string(231, 'x')},
      {accented, accented.substr(0, 230)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProjectStore::sanitizedProjectFolderName(c.name), c.folder);
  }
}

TEST_F(ProjectStoreTest, UniqueFolderNamesCountUpAndSeeFilesAndDanglingLinks) {
  const fs::path parent = root / "Projects";
  // The numbering starts at 2 and follows the sanitized name, which here ends in a 1 of its own:
  // "My-Scan- 1", then "My-Scan- 1 2".
  EXPECT_EQ(store->createProject("  My/Scan: 1 ", parent).url, parent / "My-Scan- 1.orvaletamrik");
  EXPECT_EQ(store->createProject("My/Scan: 1", parent).url, parent / "My-Scan- 1 2.orvaletamrik");
  EXPECT_EQ(store->createProject("My/Scan: 1", parent).url, parent / "My-Scan- 1 3.orvaletamrik");
  EXPECT_EQ(store->projects().front().name, "My/Scan: 1");
  // The manifest keeps the name as typed, slash and colon included, with only the outer spaces
  // removed; the sanitizing applies to the folder alone.
  EXPECT_EQ(decodeProjectManifest(readFile(parent / "My-Scan- 1.orvaletamrik/project.json")).name, "My/Scan: 1");

  writeText(parent / "Scan.orvaletamrik", "a plain file");
  EXPECT_EQ(ProjectStore::uniqueProjectFolderURL("Scan", parent), parent / "Scan 2.orvaletamrik");
  // The link's target does not exist, so a check that follows links would report the name as free.
  // The link still occupies it.
  fs::create_symlink(root / "nowhere", parent / "Link.orvaletamrik");
  EXPECT_EQ(ProjectStore::uniqueProjectFolderURL("Link", parent), parent / "Link 2.orvaletamrik");
  // A name of two dots must not lead out of the parent folder.
  EXPECT_EQ(ProjectStore::uniqueProjectFolderURL("..", parent).parent_path(), parent);
}

TEST_F(ProjectStoreTest, CreatesProjectsWithAFreshManifest) {
  // None of the folders below `root` exist yet; creating the project makes them.
  const fs::path parent = root / "deep" / "missing" / "Projects";
  const OrvaleProject project = store->createProject("Garden", parent);
  EXPECT_TRUE(fs::is_directory(project.url));
  const auto manifest = decodeProjectManifest(readFile(project.url / "project.json"));
  EXPECT_EQ(manifest.id, project.id);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_TRUE(manifest.sources.empty());
  EXPECT_EQ(store->projects().size(), 1u);
  EXPECT_EQ(storedBookmarks().size(), 1);

  // Attached only now, so that it counts nothing from the successful creation above.
  QSignalSpy changes(store.get(), &ProjectStore::projectsChanged);
  try {
    store->createProject(" \n\t ", root / "never");
    FAIL();
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), Code::emptyProjectName);
  }
  // The name is refused before anything is made on disk, the parent folder included.
  EXPECT_FALSE(fs::exists(root / "never"));
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(ProjectStoreTest, DefaultProjectsFolderNeedsApplicationSupport) {
  EXPECT_EQ(store->defaultProjectsDirectory(), root / "Support" / "Projects");
  // This locator finds no folder. Constructing the store still succeeds; the failure comes when
  // the default directory is asked for.
  ProjectStore without(defaults, [] { return std::optional<fs::path>(); });
  try {
    without.defaultProjectsDirectory();
    FAIL();
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), Code::missingApplicationSupport);
  }
}

TEST(ProjectStoreErrors, HaveTheirTexts) {
  // The trailing separator would make std::filesystem's own filename() empty; the texts must still
  // show the last named component. Codes that concern no folder ignore the path.
  const fs::path url = "/p/Scan.orvaletamrik.bak/";
  struct Case {
    Code code;
    std::string text;
  };
  const Case cases[] = {
      {Code::invalidProjectFolder, "'Scan.orvaletamrik.bak' is not a Orvale Tamrik project."},
      {Code::missingManifest, "'Scan.orvaletamrik.bak' is missing its project file."},
      {Code::notDirectory, "'Scan.orvaletamrik.bak' is not a folder."},
      {Code::emptyProjectName, "Enter a project name before choosing a location."},
      {Code::missingApplicationSupport, "Could not locate Application Support for project storage."},
      {Code::projectNotOpen, "Open the project before adding media."},
      {Code::projectIsProcessing, "Stop the work on this project before moving it to the Trash."},
  };
  for (const Case& c : cases) {
    const ProjectStoreError error(c.code, url);
    EXPECT_EQ(error.description(), c.text);
    EXPECT_EQ(userFacingDescription(error), c.text);
  }
  const fs::filesystem_error fsError("status", "/p/x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(userFacingDescription(fsError), "No such file or directory: /p/x.");
}

TEST(ProjectStoreErrors, NameTheFileThatCouldNotBeOpenedOrSaved) {
  const fs::path file = "/home/ana/Projects/Garden.orvaletamrik/project.json";
  struct Case {
    FileAction action;
    int code;
    std::string text;
  };
  // A save without a known cause (EISDIR) names the folder instead, and a save without permission
  // has its own sentence. An open without a known cause (ENOTDIR) stops after "opened". The
  // error's own text, "cannot replace ...", must not reach the user.
  const Case cases[] = {
      {FileAction::save, EISDIR,
       "The file \u201cproject.json\u201d couldn\u2019t be saved in the folder \u201cGarden.orvaletamrik\u201d."},
      {FileAction::save, EACCES,
       "You don\u2019t have permission to save the file \u201cproject.json\u201d in the folder "
       "\u201cGarden.orvaletamrik\u201d."},
      {FileAction::save, ENOSPC,
       "The file \u201cproject.json\u201d couldn\u2019t be saved because there isn\u2019t enough space."},
      {FileAction::save, EROFS, "The file \u201cproject.json\u201d couldn\u2019t be saved because the volume is read only."},
      {FileAction::open, ENOENT, "The file \u201cproject.json\u201d couldn\u2019t be opened because there is no such file."},
      {FileAction::open, EACCES,
       "The file \u201cproject.json\u201d couldn\u2019t be opened because you don\u2019t have permission to view it."},
      {FileAction::open, ENOTDIR, "The file \u201cproject.json\u201d couldn\u2019t be opened."},
      {FileAction::open, EIO,
       "The file \u201cproject.json\u201d couldn\u2019t be opened because the disk reported an input/output error (it "
       "may be failing)."},
  };
  for (const Case& c : cases) {
    const FileError error(c.code, c.action, file, "cannot replace " + file.string());
    EXPECT_EQ(userFacingDescription(error), c.text) << c.code;
    // The system's account stays in what() for the log.
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
  }
}

TEST_F(ProjectStoreTest, LoadsProjectFoldersAndRefusesOthers) {
  const fs::path good = store->createProject("Scan", root / "P").url;
  // Checks the path in the error as well as the code: it has to be the folder as it was passed in.
  const auto expectCode = [&](const fs::path& folder, Code code) {
    SCOPED_TRACE(folder.string());
    try {
      store->loadProjectManifest(folder);
      FAIL();
    } catch (const ProjectStoreError& error) {
      EXPECT_EQ(error.code(), code);
      EXPECT_EQ(error.url(), folder);
    }
  };
  // The extension has to be the last one and in lower case, so ".orvaletamrik.bak" and
  // ".ORVALETAMRIK" are refused although both are folders.
  fs::create_directories(root / "Q" / "Scan.orvaletamrik.bak");
  expectCode(root / "Q" / "Scan.orvaletamrik.bak", Code::invalidProjectFolder);
  fs::create_directories(root / "Q" / "Scan.ORVALETAMRIK");
  expectCode(root / "Q" / "Scan.ORVALETAMRIK", Code::invalidProjectFolder);
  writeText(root / "Q" / "File.orvaletamrik", "x");
  expectCode(root / "Q" / "File.orvaletamrik", Code::notDirectory);
  fs::create_directories(root / "Q" / "Empty.orvaletamrik");
  expectCode(root / "Q" / "Empty.orvaletamrik", Code::missingManifest);
  // A folder that does not exist is left as a file-system error and gets no code of the store's.
  EXPECT_THROW(store->loadProjectManifest(root / "Q" / "Nothing.orvaletamrik"), fs::filesystem_error);
  writeText(root / "Q" / "Bad.orvaletamrik" / "project.json", "{}");
  // A manifest that is there but no manifest is named as the damaged file.
  try {
    store->loadProjectManifest(root / "Q" / "Bad.orvaletamrik");
    ADD_FAILURE() << "a manifest without its keys was read";
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), Code::damagedManifest);
    EXPECT_EQ(error.url(), root / "Q" / "Bad.orvaletamrik" / "project.json");
  }

  const OrvaleProject loaded = store->loadProjectManifest(good.string() + "/");
  EXPECT_EQ(loaded.url, good.string() + "/");  // exactly as given
  EXPECT_EQ(store->projects().size(), 1u);     // reading adds nothing

  // A legacy manifest is read when it is the only one, and saving writes "project.json".
  const fs::path legacy = root / "Q" / "Old.orvaletamrik";
  fs::create_directories(legacy);
  fs::copy_file(good / "project.json", legacy / ".project.json");
  // Overwrites the copy with a new id and name. With the id of "Scan" the upsert below would
  // replace that project in the list instead of adding this one.
  writeText(legacy / ".project.json", [&] {
    auto m = decodeProjectManifest(readFile(good / "project.json"));
    m.id = Uuid::random();
    m.name = "Old";
    return encodeProjectManifest(m);
  }());
  const OrvaleProject old = store->upsertProject(store->loadProjectManifest(legacy), true);
  EXPECT_EQ(old.name, "Old");
  store->saveSources(old.id, {});
  EXPECT_TRUE(fs::exists(legacy / "project.json"));
  EXPECT_TRUE(fs::exists(legacy / ".project.json"));
  // Once "project.json" exists it is the one that is read, so damage to the older file does no
  // harm.
  writeText(legacy / ".project.json", "garbage");
  EXPECT_EQ(store->loadProjectManifest(legacy).name, "Old");
}

TEST_F(ProjectStoreTest, UpsertReplacesBySameIdOrSameFolder) {
  const OrvaleProject a = store->createProject("A", root / "P");
  const OrvaleProject b = store->createProject("B", root / "P");
  EXPECT_EQ(names(*store), (std::vector<std::string>{"B", "A"}));

  // A copy of A's folder elsewhere: same id, replaces A.
  fs::copy(a.url, root / "Copy.orvaletamrik", fs::copy_options::recursive);
  store->upsertProject(store->loadProjectManifest(root / "Copy.orvaletamrik"), true);
  EXPECT_EQ(store->projects().size(), 2u);
  EXPECT_EQ(store->projects().front().url, root / "Copy.orvaletamrik");

  // B's folder with a new id, spelled with a trailing separator: same folder, replaces B.
  OrvaleProject renumbered = b;
  renumbered.id = Uuid::random();
  renumbered.url = b.url.string() + "/";
  // Now the id is new but the folder is B's, so B is replaced and the list still has two entries.
  store->upsertProject(renumbered, false);
  EXPECT_EQ(store->projects().size(), 2u);
  EXPECT_EQ(store->projects().front().id, renumbered.id);

  QSignalSpy changes(store.get(), &ProjectStore::projectsChanged);
  store->upsertProject(renumbered, false);  // already first and equal: no change to report
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(ProjectStoreTest, UpsertingTheStoresOwnEntryReturnsIt) {
  // Long names live on the heap: a reference into the replaced list would read freed text.
  const std::string longName = "A project with a name far too long for the small-string buffer";
  store->createProject(longName + " 1", root / "P");
  store->createProject(longName + " 2", root / "P");
  // The list is newest first, so index 1 is the project ending in " 1". Passing the reference
  // straight from the list is the point: the store has to hold its own copy before it replaces the
  // vector.
  const OrvaleProject returned = store->upsertProject(store->projects()[1], false);
  EXPECT_EQ(returned.name, longName + " 1");
  EXPECT_EQ(names(*store), (std::vector<std::string>{longName + " 1", longName + " 2"}));
}

TEST_F(ProjectStoreTest, ADeeplyNestedManifestIsRefusedNotACrash) {
  const OrvaleProject kept = store->createProject("Kept", root / "P");
  const OrvaleProject deep = store->createProject("Deep", root / "P");
  // 200,000 nested arrays in "sources": some 400 KB.
  writeText(deep.url / "project.json", R"({"schemaVersion": 1, "sources": )" + std::string(200000, '[') +
                                           std::string(200000, ']') + "}");
  try {
    store->loadProjectManifest(deep.url);
    ADD_FAILURE() << "a manifest nested that deep was read";
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), ProjectStoreError::Code::damagedManifest);
  }
  // On the next start the bookmark of "Deep" still leads to a folder, but its manifest fails on
  // the worker thread. That failure has to cost only this one entry.
  auto next = makeStore();
  next->loadRecentProjects();
  waitForRecents(*next);
  EXPECT_EQ(names(*next), std::vector<std::string>{"Kept"});
  EXPECT_EQ(next->projects().front().id, kept.id);
}

TEST_F(ProjectStoreTest, ANameThatIsNotUtf8IsRefusedNamingIt) {
  const OrvaleProject project = store->createProject("Scan", root / "P");
  const auto before = readFile(project.url / "project.json");
  // A lone E9 byte is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the "."
  // after it breaks.
  const CaptureSource latin1{.kind = CaptureSourceKind::imageFile, .displayName = "caf\xE9", .path = "/m/caf\xE9.jpg"};
  const CaptureSource fine{.kind = CaptureSourceKind::imageFile, .displayName = "ok", .path = "/m/ok.jpg"};
  try {
    // The good source comes first, so a store that added them one by one would have saved it
    // before failing on the second.
    store->addSources(project.id, {fine, latin1});
    FAIL() << "added a name JSON cannot hold";
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), Code::nameNotUtf8);
    EXPECT_EQ(std::string(error.what()),
              "'caf\xEF\xBF\xBD.jpg' has a name that is not UTF-8 text and cannot be added. Rename it, then add it "
              "again.");
  }
  EXPECT_EQ(readFile(project.url / "project.json"), before);  // nothing half-saved
  store->addSources(project.id, {fine});
  // An excluded path is written into the same JSON, so it falls under the same rule as a source's
  // name.
  EXPECT_THROW(store->excludePath(project.id, "/m/ok.jpg", "/m/caf\xE9.jpg"), ProjectStoreError);
}

TEST_F(ProjectStoreTest, EditsSources) {
  const OrvaleProject project = store->createProject("Scan", root / "P");
  const CaptureSource photos{.kind = CaptureSourceKind::imageFolder, .displayName = "Photos", .path = "/m/Photos"};
  const CaptureSource clip{.kind = CaptureSourceKind::video, .displayName = "clip", .path = "/m/clip.mov"};

  OrvaleProject updated = store->addSources(project.id, {photos, clip});
  EXPECT_EQ(updated.sources.size(), 2u);
  const Timestamp firstUpdate = updated.updatedAt;
  // A known path adds nothing but the manifest is still rewritten.
  updated = store->addSources(project.id, {photos});
  EXPECT_EQ(updated.sources.size(), 2u);
  // Not strictly greater, since two saves can fall on the same clock reading.
  EXPECT_GE(updated.updatedAt, firstUpdate);
  updated = store->excludePath(project.id, "/m/Photos", "/m/Photos/a.jpg");
  // The repeated call is deliberate: excluding a path twice must leave it in the list once.
  updated = store->excludePath(project.id, "/m/Photos", "/m/Photos/a.jpg");
  EXPECT_EQ(updated.sources[0].excludedPaths, std::vector<std::string>{"/m/Photos/a.jpg"});
  updated = store->removeSource(project.id, "/m/Photos");
  ASSERT_EQ(updated.sources.size(), 1u);
  EXPECT_EQ(updated.sources[0].path, "/m/clip.mov");
  // The returned project, the manifest on disk and the entry in the list have to agree after an
  // edit; these two lines compare the first with each of the others.
  EXPECT_EQ(store->loadProjectManifest(project.url).sources, updated.sources);
  EXPECT_EQ(store->projects().front(), updated);

  const Uuid stranger = Uuid::random();
  // Each of these calls needs a listed project and has to refuse an unknown id in the same way,
  // the move to the Trash included.
  const std::function<void()> calls[] = {
      [&] { store->saveSources(stranger, {}); },
      [&] { store->addSources(stranger, {clip}); },
      [&] { store->removeSource(stranger, "/m/clip.mov"); },
      [&] { store->excludePath(stranger, "/m/clip.mov", "x"); },
      [&] { store->moveProjectToTrash(stranger); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE();
    } catch (const ProjectStoreError& error) {
      EXPECT_EQ(error.code(), Code::projectNotOpen);
      EXPECT_EQ(error.description(), "Open the project before adding media.");
    }
  }
}

TEST_F(ProjectStoreTest, MovesProjectsToTheTrashUnlessTheyAreBusy) {
  const OrvaleProject a = store->createProject("A", root / "P");
  const OrvaleProject b = store->createProject("B", root / "P");

  // The work belongs to A alone. It blocks moving A and, as shown below, leaves B free to be moved
  // while it runs.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, a.id));
  try {
    store->moveProjectToTrash(a.id);
    FAIL();
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.code(), Code::projectIsProcessing);
  }
  EXPECT_TRUE(fs::exists(a.url));
  EXPECT_EQ(store->projects().size(), 2u);

  refuseTrash = true;
  // When the Trash refuses, the store throws and keeps the entry: a project whose folder is still
  // in place must not vanish from the list.
  EXPECT_THROW(store->moveProjectToTrash(b.id), std::runtime_error);
  EXPECT_EQ(store->projects().size(), 2u);
  refuseTrash = false;

  store->moveProjectToTrash(b.id);
  EXPECT_EQ(trashed, std::vector<fs::path>{b.url});
  EXPECT_EQ(names(*store), std::vector<std::string>{"A"});
  EXPECT_EQ(storedBookmarks().size(), 1);
}

TEST_F(ProjectStoreTest, MovesToTheFreedesktopTrash) {
  // The freedesktop Trash lies under XDG_DATA_HOME, so it is pointed into the test's folder to
  // keep the user's own Trash out of it. This store gets no setTrashMover call and therefore uses
  // its built-in mover.
  environment::ScopedOverride data("XDG_DATA_HOME", (root / "data").string());
  fs::create_directories(root / "data");
  ProjectStore real(defaults, [this] { return std::optional(root / "Support"); });
  const OrvaleProject project = real.createProject("Real", root / "P");
  real.moveProjectToTrash(project.id);
  EXPECT_FALSE(fs::exists(project.url));
  EXPECT_TRUE(fs::is_directory(root / "data" / "Trash" / "files" / "Real.orvaletamrik"));
  EXPECT_TRUE(real.projects().empty());
}

TEST_F(ProjectStoreTest, ForgettingKeepsTheFolderAndAlwaysRewritesRecents) {
  const OrvaleProject a = store->createProject("A", root / "P");
  // Empties the stored list behind the store's back. Forgetting an unknown id changes no project,
  // yet the count going from 0 to 1 proves that the list was written again.
  defaults.setValue(recentProjectBookmarksKey, QVariantList{});
  store->removeFromRecents(Uuid::random());
  EXPECT_EQ(store->projects().size(), 1u);
  EXPECT_EQ(storedBookmarks().size(), 1);
  store->removeFromRecents(a.id);
  EXPECT_TRUE(store->projects().empty());
  EXPECT_TRUE(fs::exists(a.url / "project.json"));
  // Forgetting the last project stores an empty list; the key itself stays.
  EXPECT_TRUE(defaults.contains(recentProjectBookmarksKey));
  EXPECT_EQ(storedBookmarks().size(), 0);
}

TEST_F(ProjectStoreTest, RemembersEightRecentProjectsInOrder) {
  // Two more than maximumRecentProjects. "Scan 0" and "Scan 1", the oldest, fall out of the stored
  // list.
  for (int i = 0; i < 10; ++i) store->createProject("Scan " + std::to_string(i), root / "P");
  EXPECT_EQ(storedBookmarks().size(), 8);

  auto next = makeStore();
  next->loadRecentProjects();
  waitForRecents(*next);
  EXPECT_EQ(names(*next), (std::vector<std::string>{"Scan 9", "Scan 8", "Scan 7", "Scan 6", "Scan 5", "Scan 4",
                                                    "Scan 3", "Scan 2"}));
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(next->projects()[i].id, store->projects()[i].id);
    EXPECT_EQ(next->projects()[i].url, store->projects()[i].url);
  }
}

TEST_F(ProjectStoreTest, RecentsSurviveARealSettingsFile) {
  const QString file = QString::fromStdString((root / "settings.ini").string());
  {
    // The inner scope destroys the writing store and its settings before the file is opened again,
    // so the reader can rely only on what reached the disk.
    QSettingsStore settings(file);
    ProjectStore writer(settings, [this] { return std::optional(root / "Support"); });
    writer.createProject("One", writer.defaultProjectsDirectory());
    writer.createProject("Two", root / "Elsewhere");
    settings.sync();
  }
  QSettingsStore settings(file);
  ProjectStore reader(settings, [this] { return std::optional(root / "Support"); });
  reader.loadRecentProjects();
  waitForRecents(reader);
  EXPECT_EQ(names(reader), (std::vector<std::string>{"Two", "One"}));
}

TEST_F(ProjectStoreTest, DropsUnreadableRecentsAndRewritesTheList) {
  const OrvaleProject kept = store->createProject("Kept", root / "P");
  const OrvaleProject deleted = store->createProject("Deleted", root / "P");
  const OrvaleProject stale = store->createProject("Stale", root / "P");
  const OrvaleProject broken = store->createProject("Broken", root / "P");
  const OrvaleProject noManifest = store->createProject("NoManifest", root / "P");
  fs::create_directories(root / "Plain");
  // Seven bookmarks in all, of which one is good: the five created above, a folder that is no
  // project, and bytes that are no bookmark. The damage below makes four of the five unusable,
  // each in its own way.
  QVariantList bookmarks = storedBookmarks();
  bookmarks.push_back(QByteArray::fromStdString(*Bookmark::create(root / "Plain")));
  bookmarks.push_back(QByteArray("not a bookmark"));
  defaults.setValue(recentProjectBookmarksKey, bookmarks);

  fs::remove_all(deleted.url);
  // Same path, another folder: the bookmark is stale although a valid project is there.
  fs::rename(stale.url, root / "StaleOld");
  fs::create_directories(stale.url);
  fs::copy_file(root / "StaleOld" / "project.json", stale.url / "project.json");
  writeText(broken.url / "project.json", "{ nope");
  fs::remove(noManifest.url / "project.json");

  auto next = makeStore();
  next->loadRecentProjects();
  waitForRecents(*next);
  EXPECT_EQ(names(*next), std::vector<std::string>{"Kept"});
  // Bookmarks that failed outright are dropped from the settings, unlike those whose manifest
  // merely did not answer in time.
  EXPECT_EQ(storedBookmarks().size(), 1);
  EXPECT_EQ(next->projects().front().id, kept.id);
}

TEST_F(ProjectStoreTest, TwoBookmarksOfOneFolderRestoreOneEntryWithoutRewriting) {
  store->createProject("Twice", root / "P");
  QVariantList bookmarks = storedBookmarks();
  bookmarks.push_back(bookmarks.front());
  defaults.setValue(recentProjectBookmarksKey, bookmarks);
  auto next = makeStore();
  next->loadRecentProjects();
  waitForRecents(*next);
  // Both bookmarks lead to the same project, which may be listed only once.
  EXPECT_EQ(names(*next), std::vector<std::string>{"Twice"});
  EXPECT_EQ(storedBookmarks().size(), 2);  // every bookmark resolved: nothing to rewrite
}

TEST_F(ProjectStoreTest, LeavesStoredValuesThatAreNotBookmarkListsAlone) {
  const OrvaleProject project = store->createProject("Kept", root / "P");
  const QByteArray bookmark = storedBookmarks().front().toByteArray();
  // A bare byte array, a list with one element that is text, and plain text. In the second a good
  // bookmark stands beside the text, and still nothing is loaded from it.
  const QVariant values[] = {QVariant(bookmark), QVariant(QVariantList{bookmark, QString("text")}),
                             QVariant(QString("text"))};
  for (const QVariant& value : values) {
    defaults.setValue(recentProjectBookmarksKey, value);
    auto next = makeStore();
    next->loadRecentProjects();
    // Without a worker there is nothing to wait for, so the checks can follow at once.
    EXPECT_FALSE(next->isLoadingRecentProjects());
    EXPECT_TRUE(next->projects().empty());
    EXPECT_EQ(defaults.value(recentProjectBookmarksKey), value);
  }
  // A store that already lists a project loads nothing and keeps the stored list.
  defaults.setValue(recentProjectBookmarksKey, QVariantList{bookmark});
  auto busy = makeStore();
  // Saving is turned off here, so the stored list stays as set above and the last check speaks for
  // the load alone.
  busy->upsertProject(project, false);
  busy->loadRecentProjects();
  EXPECT_FALSE(busy->isLoadingRecentProjects());
  EXPECT_EQ(storedBookmarks().size(), 1);
}

TEST_F(ProjectStoreTest, CancelledRecentLoadChangesNothing) {
  store->createProject("A", root / "P");
  auto next = makeStore();
  next->loadRecentProjects();
  next->cancelLoadingRecentProjects();
  // Gives a result already queued for the main thread its chance to arrive; after the cancellation
  // it must be discarded.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(next->projects().empty());
  next.reset();  // and a store destroyed mid-load goes cleanly
  auto other = makeStore();
  other->loadRecentProjects();
  other.reset();
  // Anything still queued for the destroyed store would be delivered here, where touching it would
  // be a use after free.
  QCoreApplication::processEvents();
}

// Fault: the recent projects were read one after the other on one thread, so a manifest that did
// not answer (a named pipe no one writes; a manifest on an unreachable network mount) held up all
// the others, and the store's end waited for it: a quit left the process running without a window
// until the read ended.
// Each manifest is read on its own: one that does not answer in time is left out and its bookmark
// kept for a later start, the others are listed, and the store ends at once meanwhile.
TEST_F(ProjectStoreTest, AManifestThatDoesNotAnswerHoldsUpNeitherTheOthersNorTheStoresEnd) {
  const OrvaleProject blocked = store->createProject("Blocked", root / "P");
  store->createProject("Kept", root / "P");
  // Replacing the manifest by a pipe makes opening it for reading block until someone opens it for
  // writing, which is how a read without an answer is imitated.
  const fs::path pipe = blocked.url / projectManifestName;
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const QVariantList stored = storedBookmarks();
  std::vector<std::string> bookmarks;
  for (const QVariant& bookmark : stored) bookmarks.push_back(bookmark.toByteArray().toStdString());

  std::vector<std::string> unanswered;
  const auto projects = ProjectStore::resolveRecentProjects(bookmarks, std::nullopt, {}, &unanswered,
                                                            std::chrono::milliseconds(200));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.front().name, "Kept");
  // "Blocked" was created first, so it is the older project and its bookmark the last of the two.
  EXPECT_EQ(unanswered, std::vector<std::string>{bookmarks.back()});

  // A start whose store goes while the read waits; should its end wait on the pipe, the pipe is
  // given a manifest after a long while, and the test fails.
  std::atomic<bool> endWaitedOnThePipe = false;
  {
    auto next = makeStore();
    next->loadRecentProjects();
    // Waits 30 seconds unless stopped. When reset() returns promptly, leaving the scope stops and
    // joins the thread before it sets the flag.
    const std::jthread watchdog([&](std::stop_token stop) {
      if (!CancellationToken(stop).sleepFor(std::chrono::seconds(30))) return;
      endWaitedOnThePipe = true;
      // With O_NONBLOCK this fails at once if no reader is there, where a plain open would block
      // this thread as well. Opening and closing the write end gives a blocked reader an end of
      // file, so its read ends.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    });
    next.reset();
  }
  EXPECT_FALSE(endWaitedOnThePipe);

  // A start that waits for its list lists the other, and the stored list keeps both.
  auto next = makeStore();
  next->loadRecentProjects();
  waitForRecents(*next);
  EXPECT_EQ(names(*next), std::vector<std::string>{"Kept"});
  // Comparing the whole list, not its size, also shows that the unanswered bookmark comes back
  // after the listed project, in its old place.
  EXPECT_EQ(storedBookmarks(), stored);
  // Saved again (a project opened), the list still keeps the one that did not answer.
  next->upsertProject(next->loadProjectManifest(root / "P" / "Kept.orvaletamrik"), true);
  EXPECT_EQ(storedBookmarks(), stored);
  // The reads left behind end.
  for (int i = 0; i < 4; ++i)
    if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
}

// A project folder read within a limit, as Open... reads it: a readable one comes back, the read's
// own failure comes back as it is (not taken for no answer), one that does not answer in time ends
// in its own error naming the folder, and a cancellation ends the wait before the limit.
TEST_F(ProjectStoreTest, AFolderReadWithinALimitTellsOneThatDoesNotAnswerFromOneThatFails) {
  const OrvaleProject kept = store->createProject("Kept", root / "P");
  const OrvaleProject blocked = store->createProject("Blocked", root / "P");
  const fs::path pipe = blocked.url / projectManifestName;
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(root / "Plain");
  // Returns the store's own error so that its code and path can be compared, or nullopt when the
  // read succeeded. Exceptions of other types pass through and fail the test.
  const auto failure = [](const fs::path& folder, std::chrono::milliseconds limit) -> std::optional<ProjectStoreError> {
    try {
      ProjectStore::loadProjectManifestWithin(folder, {}, limit);
    } catch (const ProjectStoreError& error) {
      return error;
    }
    return std::nullopt;
  };

  EXPECT_EQ(ProjectStore::loadProjectManifestWithin(kept.url).id, kept.id);
  const auto plain = failure(root / "Plain", ProjectStore::manifestAnswerLimit);
  ASSERT_TRUE(plain);
  // Despite the full limit this is the folder's own fault, passed on from the thread that read it.
  EXPECT_EQ(plain->code(), ProjectStoreError::Code::invalidProjectFolder);
  const auto notAnswering = failure(blocked.url, std::chrono::milliseconds(200));
  ASSERT_TRUE(notAnswering);
  EXPECT_EQ(notAnswering->code(), ProjectStoreError::Code::manifestDoesNotAnswer);
  EXPECT_EQ(notAnswering->url(), blocked.url);

  // The limit is long: only the cancellation ends this wait with a CancellationError.
  CancellationSource quit;
  // Cancels after 100 ms, long before the 60-second limit below. The source is declared first and
  // so outlives this thread, which is joined at the end of the test.
  const std::jthread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quit.cancel();
  });
  EXPECT_THROW(ProjectStore::loadProjectManifestWithin(blocked.url, quit.token(), std::chrono::seconds(60)),
               CancellationError);
  // The reads left behind end.
  for (int i = 0; i < 4; ++i)
    if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
}

// The threads of this process.
std::size_t threadCount() {
  // Linux lists one directory per thread of the process under /proc/self/task, so the number of
  // entries is the number of threads.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Fault: each Open... of a project whose project.json did not answer left a thread blocked on it
// for the life of the process.
// The folder opened again, by any spelling of it, waits for the read still on its way: ten opens
// leave one thread, and each is told that the folder does not answer. Once the file answers, the
// next open reads it.
TEST_F(ProjectStoreTest, OpeningAProjectThatDoesNotAnswerAgainAndAgainLeavesOneThreadBlocked) {
  const OrvaleProject blocked = store->createProject("Blocked", root / "P");
  const fs::path pipe = blocked.url / projectManifestName;
  // Read while the path is still a regular file; the text is needed later to let the pipe answer.
  const std::string manifest = readFile(pipe);
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Taken before the first open, so that threads already running are not charged to the store.
  const std::size_t before = threadCount();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("open " + std::to_string(i + 1));
    // Every second open adds a trailing separator. Were the pending reads told apart by the text
    // of the path, two threads would stay blocked and the count below would be exceeded.
    const fs::path spelling = i % 2 == 0 ? blocked.url : fs::path(blocked.url.string() + "/");
    try {
      ProjectStore::loadProjectManifestWithin(spelling, {}, std::chrono::milliseconds(20));
      ADD_FAILURE() << "a folder that does not answer was read";
    } catch (const ProjectStoreError& error) {
      EXPECT_EQ(error.code(), ProjectStoreError::Code::manifestDoesNotAnswer);
    }
  }
  EXPECT_LE(threadCount(), before + 1);

  // The file answers: the read on its way ends, and the next open reads the project.
  const std::jthread writer([&] {
    // Opened without O_NONBLOCK, so it waits for a reader should none be there yet. The close
    // after the text gives the reader its end of file.
    const int descriptor = ::open(pipe.c_str(), O_WRONLY);
    if (descriptor >= 0) {
      writeAll(descriptor, manifest);
      ::close(descriptor);
    }
  });
  // The long limit leaves the writer time to start, so a slow machine does not turn the answer
  // into a timeout.
  const OrvaleProject read = ProjectStore::loadProjectManifestWithin(blocked.url, {}, std::chrono::seconds(60));
  EXPECT_EQ(read.id, blocked.id);
}

TEST_F(ProjectStoreTest, ProcessingActivityFollowsItsTransitionTable) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  QSignalSpy changes(store.get(), &ProjectStore::processingActivityChanged);
  using Activity = ProjectStore::ProcessingActivity;
  // One row of the table: a call, its result, the activity expected afterwards and how many
  // signals it may send. The rows share one store and each starts from the state the row before it
  // left, so they cannot be reordered or run alone.
  struct Step {
    std::string what;
    std::function<bool()> call;  // the result, true for the calls that return none
    bool result;
    std::optional<Activity> after;
    int notifications;
  };
  // Beginning works only from idle, even for the same project; switching, pausing and ending count
  // only for the project that holds the activity. Pausing applies to training alone. Switching
  // from paused training to training clears the pause and signals once, while the same switch when
  // not paused succeeds without a signal.
  const Step steps[] = {
      {"switch while idle", [&] { return store->switchProcessingActivity(Kind::training, a); }, false, std::nullopt, 0},
      {"pause while idle", [&] { store->setTrainingPaused(true, a); return true; }, true, std::nullopt, 0},
      {"end while idle", [&] { store->endProcessingActivity(a); return true; }, true, std::nullopt, 0},
      {"begin", [&] { return store->beginProcessingActivity(Kind::reconstructing, a); }, true,
       Activity{a, Kind::reconstructing, false}, 1},
      {"begin again, same project", [&] { return store->beginProcessingActivity(Kind::training, a); }, false,
       Activity{a, Kind::reconstructing, false}, 0},
      {"begin for another", [&] { return store->beginProcessingActivity(Kind::training, b); }, false,
       Activity{a, Kind::reconstructing, false}, 0},
      {"pause a reconstruction", [&] { store->setTrainingPaused(true, a); return true; }, true,
       Activity{a, Kind::reconstructing, false}, 0},
      {"switch for another", [&] { return store->switchProcessingActivity(Kind::training, b); }, false,
       Activity{a, Kind::reconstructing, false}, 0},
      {"switch to training", [&] { return store->switchProcessingActivity(Kind::training, a); }, true,
       Activity{a, Kind::training, false}, 1},
      {"pause", [&] { store->setTrainingPaused(true, a); return true; }, true, Activity{a, Kind::training, true}, 1},
      {"pause again", [&] { store->setTrainingPaused(true, a); return true; }, true, Activity{a, Kind::training, true}, 0},
      {"pause for another", [&] { store->setTrainingPaused(false, b); return true; }, true,
       Activity{a, Kind::training, true}, 0},
      {"switch to training clears the pause", [&] { return store->switchProcessingActivity(Kind::training, a); },
       true, Activity{a, Kind::training, false}, 1},
      {"switch to the same, unpaused", [&] { return store->switchProcessingActivity(Kind::training, a); }, true,
       Activity{a, Kind::training, false}, 0},
      {"end for another", [&] { store->endProcessingActivity(b); return true; }, true,
       Activity{a, Kind::training, false}, 0},
      {"end", [&] { store->endProcessingActivity(a); return true; }, true, std::nullopt, 1},
      {"begin for b", [&] { return store->beginProcessingActivity(Kind::exporting, b); }, true,
       Activity{b, Kind::exporting, false}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Resets the count, so that each row answers only for its own signals.
    changes.clear();
    EXPECT_EQ(step.call(), step.result);
    EXPECT_EQ(store->processingActivity(), step.after);
    EXPECT_EQ(changes.count(), step.notifications);
    EXPECT_EQ(store->isProcessing(), step.after.has_value());
  }
  // The activity lives in the store object and not in the shared settings: this store is idle
  // while the other still has B's export running.
  EXPECT_FALSE(makeStore()->processingActivity());  // a new store starts idle
}

}  // namespace
}  // namespace ot
