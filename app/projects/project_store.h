#pragma once
// The application's one object for projects: the list of projects the user created or opened
// (most recently used first), the folders and manifests behind them, the recent-project
// bookmarks kept in the user defaults, and the one piece of processing work that may run.
// Lives on the main thread; its signals fire only when the value really changed.

#include <QObject>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/projects/project_store_error.h"

namespace ot {

class Settings;

inline constexpr char recentProjectBookmarksKey[] = "RecentProjectBookmarks";

// The project in `folder`, read from its manifest (loadProjectManifest, for work that has no
// store: a start finishing what a killed run left in a project). Throws as that does.
OrvaleProject readProjectManifestIn(const std::filesystem::path& folder);
// Writes the manifest of `project` with `sources` for its own; the project as written. Throws
// file-system errors.
OrvaleProject writeProjectSources(const OrvaleProject& project, std::vector<CaptureSource> sources);
inline constexpr std::size_t maximumRecentProjects = 8;

class ProjectStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(int projectCount READ projectCount NOTIFY projectsChanged)
  Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY processingActivityChanged)

 public:
  struct ProcessingActivity {
    enum class Kind { preparingMedia, reconstructing, training, importing, exporting };
    Uuid projectID;
    Kind kind = Kind::preparingMedia;
    bool isPaused = false;
    bool operator==(const ProcessingActivity&) const = default;
  };

  // The user's Application Support folder, or nullopt when there is none.
  using ApplicationSupportLocator = std::function<std::optional<std::filesystem::path>()>;
  // Moves an item to the Trash; the error text on failure.
  using TrashMover = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;

  // How long a read waits for one project's manifest, the recent list's and an open's alike.
  static constexpr std::chrono::milliseconds manifestAnswerLimit{3000};

  ProjectStore(Settings& userDefaults, ApplicationSupportLocator applicationSupport,
               QObject* parent = nullptr);
  ~ProjectStore() override;

  const std::vector<OrvaleProject>& projects() const { return projects_; }
  int projectCount() const { return static_cast<int>(projects_.size()); }
  const OrvaleProject* project(const Uuid& id) const;
  // The listed project whose folder is `folder` (compared by name, without asking the disk).
  const OrvaleProject* projectIn(const std::filesystem::path& folder) const;
  const std::optional<ProcessingActivity>& processingActivity() const { return activity_; }
  bool isProcessing() const { return activity_.has_value(); }
  // The user defaults the store keeps its list in, for the views over its projects.
  Settings& userDefaults() const { return defaults_; }

  void setTrashMover(TrashMover mover) { trash_ = std::move(mover); }

  // <Application Support>/Projects; not created here. Throws missingApplicationSupport.
  std::filesystem::path defaultProjectsDirectory() const;
  // Makes "<name>.orvaletamrik" (or "<name> N.orvaletamrik") in `parent` with a fresh manifest
  // and puts the project first. Throws emptyProjectName, file-system and JSON errors.
  OrvaleProject createProject(std::string_view name, const std::filesystem::path& parent);
  // Reads a project folder without adding it to the list.
  OrvaleProject loadProjectManifest(const std::filesystem::path& folder) const;
  // Reads it as loadProjectManifest does, within `answerLimit`: a folder or manifest that does not
  // answer by then (a drive or a network mount that is away, a named pipe no one writes) throws
  // manifestDoesNotAnswer, and its read is left to end on its own. A cancellation ends the wait
  // with a CancellationError. Blocks up to the limit, so it is called from a worker thread.
  static OrvaleProject loadProjectManifestWithin(const std::filesystem::path& folder,
                                                 const CancellationToken& cancellation = {},
                                                 std::chrono::milliseconds answerLimit = manifestAnswerLimit);
  // Puts the project first, replacing any entry with its id or its (standardized) folder. Taken
  // by value: the caller may pass one of the store's own entries, which the new list replaces.
  OrvaleProject upsertProject(OrvaleProject project, bool saveRecents);

  OrvaleProject saveSources(const Uuid& projectID, std::vector<CaptureSource> sources);
  OrvaleProject addSources(const Uuid& projectID, const std::vector<CaptureSource>& sources);
  OrvaleProject removeSource(const Uuid& projectID, const std::string& sourcePath);
  OrvaleProject excludePath(const Uuid& projectID, const std::string& sourcePath, const std::string& path);
  void removeFromRecents(const Uuid& projectID);
  void moveProjectToTrash(const Uuid& projectID);

  static std::string sanitizedProjectFolderName(std::string_view name);
  static std::filesystem::path uniqueProjectFolderURL(std::string_view name, const std::filesystem::path& parent);

  // Recent projects, kept as bookmarks under "RecentProjectBookmarks".
  void saveRecentProjects();
  // When the list is empty, restores the stored projects; the manifests are read on a worker
  // thread and the result applied here later, then recentProjectsLoaded() fires.
  void loadRecentProjects();
  // Drops a load that is still running; its results are never applied.
  void cancelLoadingRecentProjects();
  bool isLoadingRecentProjects() const { return loader_.joinable() && !loadCancellation_.isCancelled(); }
  // Reads the projects behind the bookmarks, each on its own and within `answerLimit`, and gives
  // them in the bookmarks' order; whatever cannot be read is skipped, and so is one that does not
  // answer in time (a manifest on an unreachable drive, a named pipe), which never holds up the
  // others. `unanswered` gets the bookmarks of those that did not answer.
  static std::vector<OrvaleProject> resolveRecentProjects(const std::vector<std::string>& bookmarks,
                                                          const std::optional<std::string>& defaultProjectsPath,
                                                          const CancellationToken& cancellation = {},
                                                          std::vector<std::string>* unanswered = nullptr,
                                                          std::chrono::milliseconds answerLimit = manifestAnswerLimit);

  // The project folders in which the start settles what work killed with an earlier run left:
  // such a project is not opened until its settle has ended. Each folder is marked once for each
  // settle of it and ends being settled when the last of them ends.
  void beginSettling(const std::vector<std::filesystem::path>& projectFolders);
  void endSettling(const std::filesystem::path& projectFolder);
  bool isBeingSettled(const std::filesystem::path& projectFolder) const;
  bool isBeingSettled(const Uuid& projectID) const;
  // The names of the listed projects being settled, in list order.
  std::vector<std::string> projectNamesBeingSettled() const;

  bool beginProcessingActivity(ProcessingActivity::Kind kind, const Uuid& projectID);
  bool switchProcessingActivity(ProcessingActivity::Kind kind, const Uuid& projectID);
  void setTrainingPaused(bool paused, const Uuid& projectID);
  void endProcessingActivity(const Uuid& projectID);

 signals:
  void projectsChanged();
  void processingActivityChanged();
  void recentProjectsLoaded();
  void settlingChanged();

 private:
  void setProjects(std::vector<OrvaleProject> projects);
  void setActivity(std::optional<ProcessingActivity> activity);
  const OrvaleProject& requireProject(const Uuid& id) const;
  void applyLoadedRecents(std::uint64_t generation, std::vector<OrvaleProject> projects, std::size_t bookmarkCount,
                          std::vector<std::string> unanswered);

  Settings& defaults_;
  ApplicationSupportLocator applicationSupport_;
  TrashMover trash_;
  std::vector<OrvaleProject> projects_;
  std::optional<ProcessingActivity> activity_;
  std::vector<std::filesystem::path> settling_;  // lexically normal, once for each settle
  // The stored bookmarks not in the list: those still being read, and those that did not answer
  // when they were. Every save keeps them after the listed projects, so a project opened while
  // the list is read, or one whose drive did not answer, does not make the others forgotten.
  std::vector<std::string> unlistedBookmarks_;
  std::jthread loader_;
  CancellationSource loadCancellation_;
  std::uint64_t loadGeneration_ = 0;
};

std::string_view processingActivityKindName(ProjectStore::ProcessingActivity::Kind kind);

// Whether the last component of `path` has exactly the extension "orvaletamrik".
bool hasProjectFolderExtension(const std::filesystem::path& path);

}  // namespace ot
