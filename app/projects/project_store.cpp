/*
 * Keeps the list of projects with the latest one first, the folders and manifests behind them, the
 * stored bookmarks of recent projects and the single running activity. An edit of a project's
 * sources builds a complete new list, writes the manifest, and only then updates projects_ and the
 * bookmarks, so a failed write leaves the list in memory as it was. Recent projects are read on a
 * worker thread and come back through a queued call, where a generation number and a cancellation
 * token decide whether the result still counts. Changes to the list and the activity pass through
 * setProjects and setActivity, which signal only real changes.
 */
#include "app/projects/project_store.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "app/common/answers_within.h"
#include "app/common/atomic_file.h"
#include "app/common/item_identity.h"
#include "app/common/logger.h"
#include "app/common/stored_json.h"
#include "app/common/utf8_text.h"
#include "app/platform/bookmark.h"
#include "app/platform/settings.h"
#include "app/platform/trash.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

// Manifests are a few kilobytes; anything near this is not a manifest.
constexpr std::size_t maximumManifestBytes = std::size_t{64} << 20;
// Folder names are limited to 255 bytes. Keep room for ".orvaletamrik" and a " N" counter.
constexpr std::size_t maximumFolderNameBytes = 255 - 13 - 11;

// Goes through QString so that Unicode spaces are trimmed as well as ASCII ones. Bytes that are
// not UTF-8 come back as replacement characters, so the result is valid UTF-8 whatever came in.
std::string trimmed(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// `list` with `project` first, without any other entry of its id or its standardized folder.
std::vector<OrvaleProject> upserted(const std::vector<OrvaleProject>& list, const OrvaleProject& project) {
  const std::string folder = standardizedPath(project.url);
  std::vector<OrvaleProject> result;
  result.reserve(list.size() + 1);
  result.push_back(project);
  // Either match drops the old entry: the same project opened from a new place, or a different
  // project that now sits in the same folder.
  for (const OrvaleProject& other : list)
    if (other.id != project.id && standardizedPath(other.url) != folder) result.push_back(other);
  return result;
}

OrvaleProject readProjectFolder(const fs::path& folder, const fs::path& manifestPath) {
  // Stands outside the try, so a failure to read the file reaches the caller unchanged; only a
  // text that does not decode is reported as a damaged manifest.
  const std::string text = readFile(manifestPath, maximumManifestBytes);
  try {
    return decodeProjectManifest(text).project(folder);
  } catch (const JsonError& error) {
    // The decoder's words (offsets, bytes it read) help whoever mends the file, not the person
    // opening the project: they go to the log, and the person is told which file is damaged.
    Logger("projects", "manifest").error(manifestPath.string() + ": " + error.what());
    throw ProjectStoreError(ProjectStoreError::Code::damagedManifest, manifestPath);
  }
}

}  // namespace

// Takes the last component first, because extension() is empty after a trailing slash. A folder
// named only ".orvaletamrik" is refused, since a name whose one dot comes first has no extension.
// Case counts.
bool hasProjectFolderExtension(const fs::path& path) {
  return fs::path(lastPathComponent(path)).extension() == "." + std::string(projectFolderExtension);
}

std::string_view processingActivityKindName(ProjectStore::ProcessingActivity::Kind kind) {
  using Kind = ProjectStore::ProcessingActivity::Kind;
  switch (kind) {
    case Kind::preparingMedia: return "preparingMedia";
    case Kind::reconstructing: return "reconstructing";
    case Kind::training: return "training";
    case Kind::importing: return "importing";
    case Kind::exporting: return "exporting";
  }
  return "preparingMedia";
}

ProjectStore::ProjectStore(Settings& userDefaults, ApplicationSupportLocator applicationSupport, QObject* parent)
    : QObject(parent),
      defaults_(userDefaults),
      applicationSupport_(std::move(applicationSupport)),
      trash_([](const fs::path& item) { return moveToTrash(item); }) {}

ProjectStore::~ProjectStore() { cancelLoadingRecentProjects(); }

// The pointer leads into projects_ and is good only until the next change of the list, so callers
// copy what they need before calling anything that upserts or removes a project. Null means the id
// is not listed.
const OrvaleProject* ProjectStore::project(const Uuid& id) const {
  for (const OrvaleProject& candidate : projects_)
    if (candidate.id == id) return &candidate;
  return nullptr;
}

// Both sides are standardized at each call because url keeps the folder as it was given, and one
// folder can be spelled in several ways.
const OrvaleProject* ProjectStore::projectIn(const fs::path& folder) const {
  const std::string wanted = standardizedPath(folder);
  for (const OrvaleProject& candidate : projects_)
    if (standardizedPath(candidate.url) == wanted) return &candidate;
  return nullptr;
}

// For operations that cannot go on without the project: an unknown id throws projectNotOpen. The
// reference lives no longer than the pointer from project().
const OrvaleProject& ProjectStore::requireProject(const Uuid& id) const {
  const OrvaleProject* found = project(id);
  if (!found) throw ProjectStoreError(ProjectStoreError::Code::projectNotOpen);
  return *found;
}

// An equal list ends here without a signal. Otherwise the new list is in place before the signal
// goes out, so a directly connected slot already reads the new state.
void ProjectStore::setProjects(std::vector<OrvaleProject> projects) {
  if (projects == projects_) return;
  projects_ = std::move(projects);
  emit projectsChanged();
}

void ProjectStore::setActivity(std::optional<ProcessingActivity> activity) {
  if (activity == activity_) return;
  activity_ = activity;
  emit processingActivityChanged();
}

// An unset locator, a locator without an answer and an empty path all end in the same error. An
// empty path let through would give the relative "Projects", which depends on the working
// directory. Nothing is created here.
fs::path ProjectStore::defaultProjectsDirectory() const {
  const auto support = applicationSupport_ ? applicationSupport_() : std::nullopt;
  if (!support || support->empty()) throw ProjectStoreError(ProjectStoreError::Code::missingApplicationSupport);
  return *support / "Projects";
}

// Makes one usable folder name out of any text: forbidden characters become dashes, leading dots
// become dashes, and the rest is cut to length. "..a/b" turns into "..a-b" and then "--a-b". Going
// byte by byte does not harm UTF-8, because every byte of a multi-byte character lies outside
// ASCII.
std::string ProjectStore::sanitizedProjectFolderName(std::string_view name) {
  std::string folder;
  folder.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '/': case '\\': case ':': case '?': case '%': case '*': case '|': case '"': case '<': case '>':
      case '\0':  // a NUL would cut the path short in every system call
        folder.push_back('-');
        break;
      default:
        folder.push_back(c);
    }
  }
  // Trimmed before the dots are looked at: in " .cache" the space would hide the dot from the loop
  // below, and the last trim would then bring it to the front.
  folder = trimmed(folder);
  // A leading dot would hide the folder, and "." or ".." would name another folder altogether.
  for (char& c : folder) {
    if (c != '.') break;
    c = '-';
  }
  // The limit comes to 231 bytes: 13 are kept for the extension and 11 for a space and a counter
  // of up to ten digits. The cut can leave a space at the end, hence the second trim.
  folder = trimmed(cutUtf8(folder, maximumFolderNameBytes));
  if (folder.empty()) return "Untitled Project";
  return folder;
}

fs::path ProjectStore::uniqueProjectFolderURL(std::string_view name, const fs::path& parent) {
  const std::string folder = sanitizedProjectFolderName(name);
  const std::string extension = "." + std::string(projectFolderExtension);
  fs::path candidate = parent / (folder + extension);
  // The first name carries no number, so counting starts at 2: with "Trip.orvaletamrik" taken,
  // "Trip 2.orvaletamrik" is tried next, then "Trip 3.orvaletamrik".
  for (int n = 2; itemThere(candidate); ++n)
    candidate = parent / (folder + " " + std::to_string(n) + extension);
  return candidate;
}

OrvaleProject ProjectStore::createProject(std::string_view name, const fs::path& parent) {
  const std::string projectName = trimmed(name);
  if (projectName.empty()) throw ProjectStoreError(ProjectStoreError::Code::emptyProjectName);
  const fs::path folder = uniqueProjectFolderURL(projectName, parent);
  const auto now = std::chrono::system_clock::now();
  // The manifest keeps the trimmed name as typed and only the folder name is sanitized: "A/B"
  // stays "A/B" here while its folder is "A-B.orvaletamrik".
  const OrvaleProjectManifest manifest{
      .schemaVersion = 1, .id = Uuid::random(), .name = projectName, .createdAt = now, .updatedAt = now};

  // The parent may not exist yet, since defaultProjectsDirectory only names a path. It is made
  // with its ancestors and stays even when a later step fails.
  fs::create_directories(parent);
  // The folder was free a moment ago; refuse to adopt one that appeared since.
  if (!fs::create_directory(folder))
    throw fs::filesystem_error("cannot create the project folder", folder,
                               std::make_error_code(std::errc::file_exists));
  try {
    writeFileAtomically(folder / projectManifestName, encodeProjectManifest(manifest));
  } catch (...) {
    // A folder without a manifest could not be opened and would still occupy the name, so it is
    // taken away again. Its removal may fail too; that error is dropped so that the caller sees
    // the one that started it.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  return upsertProject(manifest.project(folder), true);
}

OrvaleProject ProjectStore::loadProjectManifest(const fs::path& folder) const { return readProjectManifestIn(folder); }

// Goes from the cheapest check to the dearest: the name needs no disk access, then the folder is
// looked at, then its manifest is found and read. It uses no store state, which lets
// loadProjectManifestWithin run it in a read that may still be waiting after the caller has given
// up.
OrvaleProject readProjectManifestIn(const fs::path& folder) {
  if (!hasProjectFolderExtension(folder)) throw ProjectStoreError(ProjectStoreError::Code::invalidProjectFolder, folder);
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (error) throw fs::filesystem_error("cannot read the folder", folder, error);
  if (!fs::is_directory(status)) throw ProjectStoreError(ProjectStoreError::Code::notDirectory, folder);
  const auto manifestPath = findProjectManifest(folder);
  if (!manifestPath) throw ProjectStoreError(ProjectStoreError::Code::missingManifest, folder);
  return readProjectFolder(folder, *manifestPath);
}

OrvaleProject ProjectStore::loadProjectManifestWithin(const fs::path& folder, const CancellationToken& cancellation,
                                                      std::chrono::milliseconds answerLimit) {
  // The read's failure is the person's to read (a folder that is no project, a damaged manifest),
  // so it is carried back whole rather than taken for no answer.
  using Read = std::expected<OrvaleProject, std::exception_ptr>;
  // The folder asked again while its earlier read still waits (Open... of it once more) waits for
  // that read rather than leaving a thread more blocked on it.
  std::vector<FileSystemQuestion<Read>> reads;
  // The folder is captured by value because the read can outlast this call, and no exception may
  // leave the lambda: it is caught and returned as the error value.
  reads.push_back({standardizedPath(folder), [folder]() -> Read {
    try {
      return readProjectManifestIn(folder);
    } catch (...) {
      return std::unexpected(std::current_exception());
    }
  }});
  const auto answers = answersWithin(std::move(reads), answerLimit, cancellation);
  // Asked before the answer is looked at, so that a cancelled wait is not reported as a folder
  // that does not answer.
  cancellation.throwIfCancelled();
  if (!answers.front()) throw ProjectStoreError(ProjectStoreError::Code::manifestDoesNotAnswer, folder);
  // The answer has two layers: the outer one is empty when the time ran out, the inner one holds
  // the project or the caught exception. Rethrowing it here gives the caller the original
  // exception type.
  if (!*answers.front()) std::rethrow_exception(answers.front()->error());
  return **answers.front();
}

// Puts the project at the front of the list and hands it back by value, so the result does not
// depend on projects_, which a later call may replace.
OrvaleProject ProjectStore::upsertProject(OrvaleProject project, bool saveRecents) {
  setProjects(upserted(projects_, project));
  if (saveRecents) saveRecentProjects();
  return project;
}

OrvaleProject ProjectStore::saveSources(const Uuid& projectID, std::vector<CaptureSource> sources) {
  // The reference from requireProject is read only while the manifest is written; upsertProject,
  // which replaces the list it points into, runs after that.
  return upsertProject(writeProjectSources(requireProject(projectID), std::move(sources)), true);
}

// Writes the manifest with new sources and a new updatedAt and carries the other values over. The
// returned project keeps the clock's full precision while the file holds whole seconds, so the
// same project read back can differ in updatedAt by less than a second. It works on the project
// passed in and leaves the store's list to the caller.
OrvaleProject writeProjectSources(const OrvaleProject& found, std::vector<CaptureSource> sources) {
  const OrvaleProjectManifest manifest{.schemaVersion = 1,
                                       .id = found.id,
                                       .name = found.name,
                                       .createdAt = found.createdAt,
                                       .updatedAt = std::chrono::system_clock::now(),
                                       .sources = std::move(sources)};
  // Always "project.json": it takes precedence over a legacy ".project.json" from now on.
  writeFileAtomically(found.url / projectManifestName, encodeProjectManifest(manifest));
  return manifest.project(found.url);
}

OrvaleProject ProjectStore::addSources(const Uuid& projectID, const std::vector<CaptureSource>& sources) {
  std::vector<CaptureSource> list = requireProject(projectID).sources;
  // Marks where the sources linked before this call end, as only those are compared below. With
  // {A} linked and {A, B} given, A is skipped and B appended; entries given in the same call are
  // not compared with each other.
  const std::size_t before = list.size();
  // A pass of its own, so one bad name refuses the whole call before anything is written. The path
  // goes into JSON, whose text is UTF-8, and other bytes could not be kept there as they are.
  for (const CaptureSource& source : sources) {
    if (!isValidUtf8(source.path)) throw ProjectStoreError(ProjectStoreError::Code::nameNotUtf8, source.path);
  }
  for (const CaptureSource& source : sources) {
    bool known = false;
    for (std::size_t i = 0; i < before && !known; ++i) known = list[i].path == source.path;
    if (!known) list.push_back(source);
  }
  return saveSources(projectID, std::move(list));
}

// Drops every entry with this path. When none matches, the manifest is still rewritten with a new
// updatedAt and the project moves to the front.
OrvaleProject ProjectStore::removeSource(const Uuid& projectID, const std::string& sourcePath) {
  std::vector<CaptureSource> list;
  for (const CaptureSource& source : requireProject(projectID).sources)
    if (source.path != sourcePath) list.push_back(source);
  return saveSources(projectID, std::move(list));
}

OrvaleProject ProjectStore::excludePath(const Uuid& projectID, const std::string& sourcePath, const std::string& path) {
  if (!isValidUtf8(path)) throw ProjectStoreError(ProjectStoreError::Code::nameNotUtf8, path);
  std::vector<CaptureSource> list = requireProject(projectID).sources;
  for (CaptureSource& source : list) {
    if (source.path != sourcePath) continue;
    // Excluding the same path again adds no second entry, so the list does not grow with repeated
    // calls.
    if (std::find(source.excludedPaths.begin(), source.excludedPaths.end(), path) == source.excludedPaths.end())
      source.excludedPaths.push_back(path);
  }
  return saveSources(projectID, std::move(list));
}

// Takes the project out of the list and stores the bookmarks again; its folder on disk is not
// touched. An id that is not listed causes no signal, but the bookmarks are still saved.
void ProjectStore::removeFromRecents(const Uuid& projectID) {
  std::vector<OrvaleProject> list;
  for (const OrvaleProject& other : projects_)
    if (other.id != projectID) list.push_back(other);
  setProjects(std::move(list));
  saveRecentProjects();
}

// Refuses while an activity runs on this project, whose folder it would take away; an activity on
// another project does not stand in the way. The list changes only after the move has succeeded,
// so a project that could not be moved stays listed.
void ProjectStore::moveProjectToTrash(const Uuid& projectID) {
  const fs::path folder = requireProject(projectID).url;
  if (activity_ && activity_->projectID == projectID)
    throw ProjectStoreError(ProjectStoreError::Code::projectIsProcessing, folder);
  const auto moved = trash_(folder);
  if (!moved) throw std::runtime_error(moved.error());
  removeFromRecents(projectID);
}

// ---- recent projects ----

namespace {

// The path a bookmark names, read from the blob alone: a folder that does not answer is not asked.
std::optional<std::string> bookmarkedPath(const std::string& bookmark) {
  // The callable takes the place of the disk lookup and returns a blank identity for any path, so
  // only the path is used from the result.
  const auto resolved = Bookmark::resolve(bookmark, [](const fs::path&) { return std::optional(FileIdentity{}); });
  if (!resolved) return std::nullopt;
  return standardizedPath(resolved->path);
}

}  // namespace

// Stores the listed projects in their order, then the bookmarks that are still being loaded or did
// not answer, up to maximumRecentProjects in all. Without that second group, a save made during
// loading would erase the recents the loader has yet to report.
void ProjectStore::saveRecentProjects() {
  QVariantList bookmarks;
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < projects_.size() && i < maximumRecentProjects; ++i) {
    const auto bookmark = Bookmark::create(projects_[i].url);
    if (!bookmark) continue;
    bookmarks.push_back(QByteArray(bookmark->data(), static_cast<qsizetype>(bookmark->size())));
    listed.push_back(standardizedPath(projects_[i].url));
  }
  for (const std::string& bookmark : unlistedBookmarks_) {
    if (static_cast<std::size_t>(bookmarks.size()) >= maximumRecentProjects) break;
    const auto path = bookmarkedPath(bookmark);
    // A bookmark for a folder stored above would only repeat it. One whose path cannot be read has
    // nothing to compare and is kept.
    if (path && std::ranges::find(listed, *path) != listed.end()) continue;
    if (path) listed.push_back(*path);
    bookmarks.push_back(QByteArray(bookmark.data(), static_cast<qsizetype>(bookmark.size())));
  }
  defaults_.setValue(QString::fromLatin1(recentProjectBookmarksKey), bookmarks);
}

void ProjectStore::loadRecentProjects() {
  // Stored recents are only restored into an empty list; projects opened while the load runs are
  // merged in applyLoadedRecents.
  if (!projects_.empty()) return;
  const QVariant stored = defaults_.value(QString::fromLatin1(recentProjectBookmarksKey));
  if (stored.typeId() != QMetaType::QVariantList) return;
  std::vector<std::string> bookmarks;
  for (const QVariant& element : stored.toList()) {
    if (element.typeId() != QMetaType::QByteArray) return;  // not ours: leave it until the next save
    const QByteArray bytes = element.toByteArray();
    bookmarks.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  std::optional<std::string> defaultPath;
  // The recents can load without a default folder, so its absence leaves defaultPath empty instead
  // of ending the load.
  try {
    defaultPath = standardizedPath(defaultProjectsDirectory());
  } catch (const ProjectStoreError&) {
  }

  // An earlier load ends first, which also joins its thread. The source is then replaced because
  // the old one stays cancelled, and the number is taken after the cancel has raised it.
  cancelLoadingRecentProjects();
  loadCancellation_ = CancellationSource{};
  const std::uint64_t generation = ++loadGeneration_;
  const CancellationToken token = loadCancellation_.token();
  const std::size_t count = bookmarks.size();
  // Until the loader reports, every stored bookmark counts as unlisted, so a save in the meantime
  // carries them all on. The copy has to be made before the lambda below moves the vector away.
  unlistedBookmarks_ = bookmarks;
  loader_ = std::jthread([this, generation, token, count, bookmarks = std::move(bookmarks),
                          defaultPath = std::move(defaultPath)] {
    // The worker reads from its own captured copies and leaves projects_ to the queued call, so
    // the list needs no lock.
    std::vector<std::string> unanswered;
    auto projects = resolveRecentProjects(bookmarks, defaultPath, token, &unanswered);
    if (token.isCancelled()) return;
    // The destructor joins this thread before the store goes (its reads end at their limit or at
    // the cancellation), so `this` is alive here; Qt drops the queued call if the store is
    // destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this, generation, count, projects = std::move(projects), unanswered = std::move(unanswered)]() mutable {
          applyLoadedRecents(generation, std::move(projects), count, std::move(unanswered));
        },
        Qt::QueuedConnection);
  });
}

// Cancels before joining, since the join would otherwise last until the reads reach their time
// limit. A worker already past its own check may have queued a result; raising the number makes
// applyLoadedRecents drop it.
void ProjectStore::cancelLoadingRecentProjects() {
  loadCancellation_.cancel();
  ++loadGeneration_;
  if (loader_.joinable()) loader_.join();
}

void ProjectStore::applyLoadedRecents(std::uint64_t generation, std::vector<OrvaleProject> projects,
                                      std::size_t bookmarkCount, std::vector<std::string> unanswered) {
  // When a load numbered 2 is followed by another, the cancel raises the number to 3 and the new
  // load takes 4, so a queued result that carries 2 ends here.
  if (generation != loadGeneration_ || loadCancellation_.isCancelled()) return;
  if (loader_.joinable()) loader_.join();
  // A project that did not answer stays among the stored bookmarks for a start that reaches it.
  unlistedBookmarks_ = std::move(unanswered);
  // One assignment, so observers see the restored list once and never a half-restored one.
  std::vector<OrvaleProject> list = projects_;
  // Runs backwards because upserted puts each project in front: loaded {A, B} with C already open
  // gives {B, C}, then {A, B, C}.
  for (auto it = projects.rbegin(); it != projects.rend(); ++it) list = upserted(list, *it);
  setProjects(std::move(list));
  // Three bookmarks that gave two projects and one silence add up, and nothing needs storing. If
  // one led to no project the sum falls short, and the save drops that bookmark.
  if (projects.size() + unlistedBookmarks_.size() != bookmarkCount) saveRecentProjects();
  emit recentProjectsLoaded();
}

// Asks about each bookmark as a question of its own and sorts the outcomes into three: a project
// is returned in bookmark order, an answer without a project is left out, and a bookmark without
// an answer goes to `unanswered` when the caller passed a list. Keeping the last two apart is what
// saves a project on an unreachable drive from being forgotten.
std::vector<OrvaleProject> ProjectStore::resolveRecentProjects(const std::vector<std::string>& bookmarks,
                                                               const std::optional<std::string>& defaultProjectsPath,
                                                               const CancellationToken& cancellation,
                                                               std::vector<std::string>* unanswered,
                                                               std::chrono::milliseconds answerLimit) {
  (void)defaultProjectsPath;  // folders outside it would need access grants; Linux has none to ask for
  // An answer without a project: the bookmark leads to none (gone, not a project, damaged).
  struct Read {
    std::optional<OrvaleProject> project;
  };
  std::vector<FileSystemQuestion<Read>> reads;
  for (const std::string& bookmark : bookmarks)
    reads.push_back({bookmark, [bookmark]() -> Read {
      const auto resolved = Bookmark::resolve(bookmark);
      if (!resolved || resolved->isStale) return {};
      const fs::path& folder = resolved->path;
      std::error_code error;
      // The name is checked first, as it needs no disk access. The error code keeps is_directory
      // from throwing, and a failed look counts as no project.
      if (!hasProjectFolderExtension(folder) || !fs::is_directory(folder, error) || error) return {};
      const auto manifestPath = findProjectManifest(folder);
      if (!manifestPath) return {};
      try {
        return {readProjectFolder(folder, *manifestPath)};
      } catch (const std::exception&) {
        // An unreadable manifest drops the bookmark; the next save forgets it.
        return {};
      }
    }});
  const auto answers = answersWithin(std::move(reads), answerLimit, cancellation);
  std::vector<OrvaleProject> projects;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      if (unanswered) unanswered->push_back(bookmarks[i]);
    } else if (answers[i]->project) {
      projects.push_back(*answers[i]->project);
    }
  }
  return projects;
}

// ---- processing activity ----

void ProjectStore::beginSettling(const std::vector<fs::path>& projectFolders) {
  // Nothing to mark means nothing changed, so no signal goes out.
  if (projectFolders.empty()) return;
  // Marked once for each settle: two settles of one project end one by one.
  for (const fs::path& folder : projectFolders) settling_.push_back(folder.lexically_normal());
  emit settlingChanged();
}

// Takes away one mark, so a folder marked twice counts as being settled until the second call. The
// folder is normalized as in beginSettling, which makes "a/./b" match "a/b". A folder without a
// mark is ignored.
void ProjectStore::endSettling(const fs::path& projectFolder) {
  const auto found = std::ranges::find(settling_, projectFolder.lexically_normal());
  if (found == settling_.end()) return;
  settling_.erase(found);
  emit settlingChanged();
}

// Compared by name: a settle may be waiting on the folder's drive, which must not hold up the window.
bool ProjectStore::isBeingSettled(const fs::path& projectFolder) const {
  return std::ranges::find(settling_, projectFolder.lexically_normal()) != settling_.end();
}

// The id leads to a folder only through the list, so a project that is not listed gives false even
// if its folder is marked.
bool ProjectStore::isBeingSettled(const Uuid& projectID) const {
  const OrvaleProject* listed = project(projectID);
  return listed && isBeingSettled(listed->url);
}

// Goes through the projects rather than the marks, so a folder marked twice gives its name once
// and a folder that is not listed gives none.
std::vector<std::string> ProjectStore::projectNamesBeingSettled() const {
  std::vector<std::string> names;
  for (const OrvaleProject& listed : projects_)
    if (isBeingSettled(listed.url)) names.push_back(listed.name);
  return names;
}

// There is one activity for the whole store. A second begin is refused, even for the same project,
// until the first has ended, so callers must look at the result before they start work.
bool ProjectStore::beginProcessingActivity(ProcessingActivity::Kind kind, const Uuid& projectID) {
  if (activity_) return false;
  setActivity(ProcessingActivity{.projectID = projectID, .kind = kind, .isPaused = false});
  return true;
}

// Changes the kind of work without a moment in which the store is free; ending and beginning again
// would let another project step in. The pause flag starts over as false.
bool ProjectStore::switchProcessingActivity(ProcessingActivity::Kind kind, const Uuid& projectID) {
  if (!activity_ || activity_->projectID != projectID) return false;
  setActivity(ProcessingActivity{.projectID = projectID, .kind = kind, .isPaused = false});
  return true;
}

void ProjectStore::setTrainingPaused(bool paused, const Uuid& projectID) {
  if (!activity_ || activity_->projectID != projectID || activity_->kind != ProcessingActivity::Kind::training)
    return;
  // Changed in a copy, because setActivity compares its argument with activity_: a flag set in
  // place would look like no change, and no signal would go out.
  ProcessingActivity next = *activity_;
  next.isPaused = paused;
  setActivity(next);
}

// Only the project that holds the activity can end it, so a late end from another one does not
// clear the work now running.
void ProjectStore::endProcessingActivity(const Uuid& projectID) {
  if (activity_ && activity_->projectID == projectID) setActivity(std::nullopt);
}

}  // namespace ot
