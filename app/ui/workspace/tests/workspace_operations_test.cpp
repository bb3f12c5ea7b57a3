// The media confirmations' operations on a real project store in a temporary folder, with the
// workflow effects recorded by a fake.
#include <gtest/gtest.h>

#include <fstream>

#include "app/media/extraction/frame_extraction.h"
#include "app/platform/settings.h"
#include "app/ui/workspace/workspace_operations.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Kind = ProjectStore::ProcessingActivity::Kind;

// Plays the workflow side of the confirmations for the tests. Counters and lists record the calls,
// so an untouched recorder shows that a refused or failed operation stopped before its effects.
// Removing frames is the exception: it deletes on disk too, because the tests look at the folder
// itself.
class RecordingEffects final : public WorkspaceEffects {
 public:
  explicit RecordingEffects(ProjectStore& store) : store(store) {}
  // Reads the store afresh on each call, so an effect sees what an operation has just saved. The
  // result is dereferenced unchecked, so shownID must name a stored project; SetUp assigns it
  // straight after construction.
  OrvaleProject currentProject() const override { return *store.project(shownID); }
  void resetPipelineAfterMediaChange() override { ++resets; }
  // The path is recorded before any source is looked up, so the list shows the request even when
  // nothing is deleted. Deletion needs a video source with exactly this path; a call for an image
  // leaves the disk as it was. The local project copy keeps the source list steady during the
  // loop.
  void removeExtractedFrames(const std::string& sourcePath) override {
    removedFramesOf.push_back(sourcePath);
    const OrvaleProject project = currentProject();
    for (const CaptureSource& source : project.sources) {
      if (source.path == sourcePath && source.kind == CaptureSourceKind::video) {
        removeScopedItemIfExists(videoFramesFolderPath(source.resolvedURL(), project.url), project.url);
      }
    }
  }
  std::optional<CapturePreviewItem> selectedMediaItem() const override { return selection; }
  void setSelectedMediaItem(const std::optional<CapturePreviewItem>& item) override { selection = item; }
  void selectProject(const Uuid& id) override { selected.push_back(id); }
  void renewMediaRefreshToken() override { ++refreshes; }
  void showError(const std::string& message) override { errors.push_back(message); }

  ProjectStore& store;
  Uuid shownID;
  int resets = 0;
  int refreshes = 0;
  std::vector<std::string> removedFramesOf;
  std::optional<CapturePreviewItem> selection;
  std::vector<Uuid> selected;
  std::vector<std::string> errors;
};

// Builds one project with three linked sources and hand-made frames for its video. The tests
// address sources by position: 0 is the folder, 1 the video, 2 the single image, so a change of
// order in SetUp changes what they test.
class MediaConfirmations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part gives each test its own folder, so runs side by side do not meet, and
    // TearDown can delete the whole tree.
    root = fs::temp_directory_path() / ("ot-workspace-ops-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    fs::create_directories(root / "Linked" / "Shots");
    for (const char* name : {"1.jpg", "2.jpg"}) std::ofstream(root / "Linked" / "Shots" / name) << "jpeg";
    std::ofstream(root / "Linked" / "walk.mp4") << "video";
    std::ofstream(root / "Linked" / "single.jpg") << "jpeg";
    // The lambda captures the fixture and reads root when it is called, so root must be set before
    // the store is made and stay unchanged afterwards.
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    project = store->createProject("Garden", root);
    project = store->saveSources(
        project.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "Shots", (root / "Linked/Shots").string()),
                     CaptureSource::make(CaptureSourceKind::video, "walk.mp4", (root / "Linked/walk.mp4").string()),
                     CaptureSource::make(CaptureSourceKind::imageFile, "single.jpg", (root / "Linked/single.jpg").string())});
    other = store->createProject("Other", root);
    effects = std::make_unique<RecordingEffects>(*store);
    effects->shownID = project.id;
    confirmations = std::make_unique<WorkspaceMediaConfirmations>(*store, *effects);
    // No extraction runs here. The folder comes from the same path function that the fake uses for
    // deletion, so both sides agree on where the frames lie.
    frames = videoFramesFolderPath(root / "Linked/walk.mp4", project.url);
    fs::create_directories(frames);
    std::ofstream(frames / "frame_00001.jpg") << "frame";
  }
  void TearDown() override { fs::remove_all(root); }
  // Indexes the store's present list, not the saved copy in the fixture. Positions shift after a
  // removal: once source 0 is gone, the video answers to index 0.
  const CaptureSource& source(std::size_t index) const { return store->project(project.id)->sources.at(index); }
  CapturePreviewItem item(std::string sourcePath, fs::path url, bool fromFolder) const {
    CapturePreviewItem i;
    // The id must be put together before the next two lines move sourcePath and url away;
    // afterwards both parameters are in an unspecified state.
    i.id = sourcePath + "|" + url.string();
    i.sourcePath = std::move(sourcePath);
    i.url = std::move(url);
    i.displayName = i.url.filename().string();
    i.isFromFolder = fromFolder;
    i.kind = i.url.extension() == ".mp4" ? CapturePreviewItemKind::video : CapturePreviewItemKind::image;
    return i;
  }
  // A folder where "project.json" goes makes every save of the project fail.
  void breakProjectFile() {
    // The regular file has to go first, since a folder cannot be created over it. The inner folder
    // keeps the new one non-empty, so a plain remove of it fails too.
    fs::remove(project.url / "project.json");
    fs::create_directories(project.url / "project.json" / "blocker");
  }

  fs::path root;
  fs::path frames;
  MemorySettings defaults;
  // Members are destroyed in reverse order, so the confirmations and the effects go before the
  // store to which the effects hold a reference.
  std::unique_ptr<ProjectStore> store;
  OrvaleProject project, other;
  std::unique_ptr<RecordingEffects> effects;
  std::unique_ptr<WorkspaceMediaConfirmations> confirmations;
};

TEST_F(MediaConfirmations, AnyProjectsActivityRefusesEveryMediaChange) {
  // The activity belongs to the other project, while all the requests below concern the shown one.
  // The refusal therefore depends on any running work, not on work in the same project.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, other.id));
  const auto folderItem = item(source(0).path, root / "Linked/Shots/1.jpg", true);
  effects->selection = folderItem;
  confirmations->requestRemoveMediaItem(folderItem);
  confirmations->requestRemoveSource(source(1));
  confirmations->clearMedia();
  // The removals are called directly, without an answer to the questions, so the refusal has to
  // sit in the operations as well as in the interface that leads to them.
  confirmations->removeMediaItem(folderItem);
  confirmations->removeCaptureSource(source(1));
  EXPECT_EQ(store->project(project.id)->sources.size(), 3u);
  EXPECT_TRUE(fs::exists(frames / "frame_00001.jpg"));
  EXPECT_EQ(effects->selection, folderItem);
  EXPECT_EQ(effects->resets, 0);
  EXPECT_TRUE(effects->errors.empty());
  // A refusal leaves the held values for the next answer.
  EXPECT_TRUE(confirmations->mediaItemToRemove());
  EXPECT_TRUE(confirmations->sourceToRemove());
}

TEST_F(MediaConfirmations, ClearRemovesFramesAndSourcesButNoLinkedFile) {
  effects->selection = item(source(2).path, root / "Linked/single.jpg", false);
  confirmations->requestClearMedia();
  EXPECT_TRUE(confirmations->isConfirmingClearMedia());
  confirmations->clearMedia();
  EXPECT_TRUE(store->project(project.id)->sources.empty());
  // The check is on the root of all frames, not just the video's subfolder. The linked files
  // survive because they lie in Linked, outside the project's folder.
  EXPECT_FALSE(fs::exists(framesRootPath(project.url)));
  for (const char* file : {"Linked/Shots/1.jpg", "Linked/Shots/2.jpg", "Linked/walk.mp4", "Linked/single.jpg"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file;
  }
  EXPECT_FALSE(effects->selection);
  EXPECT_EQ(effects->selected, std::vector<Uuid>{project.id});
  EXPECT_EQ(effects->refreshes, 1);
  EXPECT_EQ(effects->resets, 1);
}

TEST_F(MediaConfirmations, RemovingAFolderPhotoExcludesItsPath) {
  const auto photo = item(source(0).path, root / "Linked/Shots/1.jpg", true);
  const auto unrelated = item(source(2).path, root / "Linked/single.jpg", false);
  effects->selection = unrelated;
  confirmations->requestRemoveMediaItem(photo);
  ASSERT_TRUE(confirmations->isConfirmingMediaItemRemoval());
  confirmations->removeMediaItem(*confirmations->mediaItemToRemove());
  const auto& sources = store->project(project.id)->sources;
  ASSERT_EQ(sources.size(), 3u);
  // One photo of a folder is not a source of its own, so the folder stays in the list and the
  // photo's path is added to its exclusions. The count stays at 3 and the file on disk is
  // untouched.
  EXPECT_EQ(sources[0].excludedPaths, std::vector<std::string>{(root / "Linked/Shots/1.jpg").string()});
  EXPECT_TRUE(fs::exists(root / "Linked/Shots/1.jpg"));
  EXPECT_TRUE(effects->removedFramesOf.empty());
  EXPECT_EQ(effects->selection, unrelated);  // another item stays selected
  EXPECT_FALSE(confirmations->mediaItemToRemove());
  EXPECT_EQ(effects->resets, 1);
}

TEST_F(MediaConfirmations, RemovingAVideoItemTakesItsFramesAndSource) {
  const auto video = item(source(1).path, root / "Linked/walk.mp4", false);
  effects->selection = video;
  confirmations->requestRemoveMediaItem(video);
  confirmations->removeMediaItem(video);
  const auto& sources = store->project(project.id)->sources;
  ASSERT_EQ(sources.size(), 2u);
  // With the video gone from position 1, the single image moves up from 2 to 1.
  EXPECT_EQ(sources[1].displayName, "single.jpg");
  EXPECT_FALSE(fs::exists(frames));
  EXPECT_TRUE(fs::exists(root / "Linked/walk.mp4"));
  EXPECT_FALSE(effects->selection);
}

TEST_F(MediaConfirmations, SourceRemovalClearsOnlyItsOwnSelectionAndFrames) {
  // An image folder: Frames stay, a selection from another source stays.
  const auto fromVideo = item(source(1).path, root / "Linked/walk.mp4", false);
  effects->selection = fromVideo;
  confirmations->requestRemoveSource(source(0));
  confirmations->removeCaptureSource(*confirmations->sourceToRemove());
  EXPECT_TRUE(fs::exists(frames / "frame_00001.jpg"));
  EXPECT_EQ(effects->selection, fromVideo);
  EXPECT_FALSE(confirmations->sourceToRemove());
  ASSERT_EQ(store->project(project.id)->sources.size(), 2u);
  // The video: its frames folder and the selection of its item go.
  confirmations->requestRemoveSource(source(0));
  // The folder's removal moved the video from position 1 to 0. The assertion stops the test if the
  // held source is another one, since the checks below would then mean nothing.
  ASSERT_EQ(confirmations->sourceToRemove()->kind, CaptureSourceKind::video);
  confirmations->removeCaptureSource(*confirmations->sourceToRemove());
  EXPECT_FALSE(fs::exists(frames));
  EXPECT_FALSE(effects->selection);
  EXPECT_EQ(store->project(project.id)->sources.size(), 1u);
  // One reset for each of the two successful removals.
  EXPECT_EQ(effects->resets, 2);
}

TEST_F(MediaConfirmations, AFailingWriteShowsTheStoresTextAndKeepsTheHeldValue) {
  breakProjectFile();
  const auto video = item(source(1).path, root / "Linked/walk.mp4", false);
  effects->selection = video;
  confirmations->requestRemoveSource(source(1));
  confirmations->removeCaptureSource(source(1));
  // An assertion rather than an expectation, because the next check reads element 0 and an empty
  // vector has none.
  ASSERT_EQ(effects->errors.size(), 1u);
  // A sentence naming the file and its folder, not the system call's text with the full path.
  EXPECT_EQ(effects->errors[0],
            "The file \u201cproject.json\u201d couldn\u2019t be saved in the folder \u201cGarden.orvaletamrik\u201d.");
  EXPECT_TRUE(confirmations->sourceToRemove());
  EXPECT_EQ(store->project(project.id)->sources.size(), 3u);
  EXPECT_EQ(effects->selection, video);
  EXPECT_EQ(effects->resets, 0);
  EXPECT_TRUE(effects->selected.empty());
  // What was done before the failure stays done: the frames are gone.
  EXPECT_FALSE(fs::exists(frames));

  confirmations->requestRemoveMediaItem(video);
  confirmations->removeMediaItem(video);
  // Each failing operation adds one message of its own: the count goes 1, 2, 3 for source, item
  // and clear, while the three sources stay in the store.
  EXPECT_EQ(effects->errors.size(), 2u);
  EXPECT_TRUE(confirmations->mediaItemToRemove());
  confirmations->clearMedia();
  EXPECT_EQ(effects->errors.size(), 3u);
  EXPECT_EQ(store->project(project.id)->sources.size(), 3u);

  // "Cancel" forgets the held values and changes nothing else.
  confirmations->cancelMediaItemRemoval();
  confirmations->cancelSourceRemoval();
  EXPECT_FALSE(confirmations->mediaItemToRemove());
  EXPECT_FALSE(confirmations->sourceToRemove());
  EXPECT_EQ(effects->resets, 0);
}

}  // namespace
}  // namespace ot
