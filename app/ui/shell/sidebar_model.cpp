/*
 * Turns the project store's state into sidebar rows and turns clicks into signals for the window.
 * Store changes, selection and the settings flag first re-key one storage monitor per listed row,
 * then pass through changed(), which bumps the revision and signals the view. Rows are built
 * afresh on each read from the store, the monitors' figures and the mirrored window state. Trash
 * and removal take two steps: a request records the project's id, and a later confirm acts on that
 * id.
 */
#include "app/ui/shell/sidebar_model.h"

#include <QStringList>
#include <QVariantMap>

#include "app/platform/file_viewer_words.h"
#include "app/platform/maker_web.h"

namespace ot {
namespace {

constexpr char busyTooltip[] = "Finish the active processing job before switching projects";
constexpr char settlingTooltip[] =
    "Orvale Tamrik is finishing what its last run left unfinished in this project. It opens once that is done.";

QString idText(const Uuid& id) { return QString::fromStdString(id.toString()); }

}  // namespace

// Without a caller's clock the model makes and owns one. ownClock_ is declared before clock_ in
// the class, so it already exists when the reference binds to it; swapping the two declarations
// would break that.
ProjectSidebarModel::ProjectSidebarModel(ProjectStore& store, SoftwareUpdateController& updates, UrlOpener& opener,
                                         StoragePauseClock* clock, ProjectStorageMonitor::Measure measure,
                                         QObject* parent)
    : QObject(parent),
      store_(store),
      updates_(updates),
      opener_(opener),
      ownClock_(clock ? nullptr : makeBootClock()),
      clock_(clock ? *clock : *ownClock_),
      measure_(measure ? std::move(measure) : ProjectStorageMonitor::Measure(measureProjectStorage)) {
  connect(&store_, &ProjectStore::projectsChanged, this, &ProjectSidebarModel::storeChanged);
  connect(&store_, &ProjectStore::processingActivityChanged, this, &ProjectSidebarModel::storeChanged);
  connect(&store_, &ProjectStore::settlingChanged, this, &ProjectSidebarModel::storeChanged);
  connect(&updates_, &SoftwareUpdateController::availableUpdateVersionChanged, this,
          &ProjectSidebarModel::updateVersionChanged);
  // The connections report only later changes, so the first monitors and the first id list are
  // built here.
  updateMonitors();
  changed();
}

// Ends the monitors while every other member still exists. Fields declared after monitors_, such
// as ids_ and revision_, which changed() uses, would otherwise be destroyed before them.
ProjectSidebarModel::~ProjectSidebarModel() { monitors_.clear(); }

void ProjectSidebarModel::storeChanged() {
  // Monitors come first, so that a view reading the rows on projectsChanged finds a monitor for
  // each listed project.
  updateMonitors();
  changed();
}

void ProjectSidebarModel::changed() {
  QStringList ids;
  for (const OrvaleProject& project : store_.projects()) {
    if (ids.size() == listedProjectLimit) break;
    ids << idText(project.id);
  }
  // Raised before either signal, so a binding that reads the revision in response already sees the
  // new number.
  ++revision_;
  // Order counts in this comparison: the same ids in another order are also reported as a new
  // list.
  if (ids != ids_) {
    ids_ = ids;
    emit projectIdsChanged();
  }
  emit projectsChanged();
}

QVariantMap ProjectSidebarModel::projectRow(const QString& id, int) const {
  // Builds the whole list for one row, at most eight entries. An id that is not listed gives an
  // empty map.
  for (const QVariant& row : projects()) {
    if (row.toMap().value("id").toString() == id) return row.toMap();
  }
  return {};
}

// One storage task per listed row, keyed by what the row shows; rows that left the list end theirs.
void ProjectSidebarModel::updateMonitors() {
  const auto& activity = store_.processingActivity();
  std::map<Uuid, std::unique_ptr<ProjectStorageMonitor>> kept;
  int shown = 0;
  for (const OrvaleProject& project : store_.projects()) {
    // The count is compared before it is raised: the eighth project sees 7 and is kept, the ninth
    // sees 8 and ends the loop.
    if (shown++ == listedProjectLimit) break;
    auto found = monitors_.find(project.id);
    std::unique_ptr<ProjectStorageMonitor> monitor;
    if (found != monitors_.end()) {
      // An existing monitor moves over with its last figure, so the row's size text does not
      // vanish on an update.
      monitor = std::move(found->second);
      monitors_.erase(found);
    } else {
      monitor = std::make_unique<ProjectStorageMonitor>(clock_, measure_);
      // A new figure goes to changed() and not to storeChanged(), because it alters what a row
      // shows but no part of any monitor's key.
      connect(monitor.get(), &ProjectStorageMonitor::summaryChanged, this, &ProjectSidebarModel::changed);
    }
    // Set on every pass, even when nothing about the row changed; an equal key starts no new
    // measurement. Showing the settings makes isSelected false and so changes the selected row's
    // key.
    monitor->setKey({.projectID = project.id,
                     .projectURL = project.url,
                     .updatedAt = project.updatedAt,
                     .isSelected = selected_ == project.id && !showingSettings_,
                     .isProcessing = activity && activity->projectID == project.id});
    kept.emplace(project.id, std::move(monitor));
  }
  // The old map now holds just the rows that left the list, and this assignment destroys their
  // monitors.
  monitors_ = std::move(kept);
}

QVariantList ProjectSidebarModel::projects() const {
  QVariantList list;
  const auto& activity = store_.processingActivity();
  for (const OrvaleProject& project : store_.projects()) {
    if (list.size() == listedProjectLimit) break;
    const bool processing = activity && activity->projectID == project.id;
    const bool paused = processing && activity->isPaused;
    const auto monitor = monitors_.find(project.id);
    // No value means not measured, which differs from a measured zero: the first leaves the size
    // text empty, the second shows "0 KB".
    const std::optional<std::int64_t> bytes =
        monitor != monitors_.end() ? monitor->second->summary().byteCount : std::nullopt;
    const QString size = bytes ? storageSizeText(*bytes) : QString();
    // The parts are joined with commas, for example "Project 11, Storage 0 KB, Paused". Paused
    // takes the place of Working, since a paused activity still counts as processing.
    QStringList summary{QString::fromStdString(project.name)};
    if (bytes) summary << QStringLiteral("Storage ") + size;
    if (processing) summary << (paused ? QStringLiteral("Paused") : QStringLiteral("Working"));
    list.push_back(QVariantMap{
        {"id", idText(project.id)},
        {"name", QString::fromStdString(project.name)},
        {"path", QString::fromStdString(project.url.string())},
        {"isSelected", selected_ == project.id && !showingSettings_},
        {"isProcessing", processing},
        {"isPaused", paused},
        {"isProjectSelectionEnabled", canChooseProject(project.id)},
        {"unavailableReason", unavailableReason(project.id)},
        {"sizeText", size},
        {"accessibilityLabel", summary.join(QStringLiteral(", "))},
    });
  }
  return list;
}

QString ProjectSidebarModel::newTooltip() const {
  return isProcessingActive() ? QString::fromLatin1(busyTooltip) : QStringLiteral("Create a project");
}

QString ProjectSidebarModel::openTooltip() const {
  return isProcessingActive() ? QString::fromLatin1(busyTooltip) : QStringLiteral("Open a project");
}

QString ProjectSidebarModel::homeTooltip() const { return QStringLiteral("Open ") + webHomeURL().host(); }

QString ProjectSidebarModel::revealTitle() const { return QString::fromStdString(revealInFileViewerTitle()); }

QUrl ProjectSidebarModel::webHomeURL() {
  static const QUrl url(QString::fromStdString(makerWebAddress()));
  return url;
}

QUrl ProjectSidebarModel::splatGenerationURL() {
  static const QUrl url(QString::fromStdString(makerWebPage("/splat-gen", "mode=create")));
  return url;
}

void ProjectSidebarModel::setSelectedProjectId(std::optional<Uuid> id) {
  if (id == selected_) return;
  selected_ = id;
  // Selection is part of the monitor key, so both the row left and the row entered need a new one.
  updateMonitors();
  changed();
}

void ProjectSidebarModel::setShowingSettings(bool showing) {
  if (showing == showingSettings_) return;
  showingSettings_ = showing;
  updateMonitors();
  emit isShowingSettingsChanged();
  changed();
}

bool ProjectSidebarModel::canChooseProject(const Uuid& id) const {
  const auto& activity = store_.processingActivity();
  return (!activity || activity->projectID == id) && !store_.isBeingSettled(id);
}

QString ProjectSidebarModel::unavailableReason(const Uuid& id) const {
  // Tested first, so a project that is being settled while work runs elsewhere gives the settling
  // text and not the busy one.
  if (store_.isBeingSettled(id)) return QString::fromLatin1(settlingTooltip);
  return canChooseProject(id) ? QString() : QString::fromLatin1(busyTooltip);
}

// Gives null for text that is not a valid id as well as for an id the store does not know. The
// lookup goes to the store and does not apply the row limit.
const OrvaleProject* ProjectSidebarModel::listed(const QString& id) const {
  const auto uuid = Uuid::parse(id.toStdString());
  return uuid ? store_.project(*uuid) : nullptr;
}

void ProjectSidebarModel::chooseProject(const QString& id) {
  const auto uuid = Uuid::parse(id.toStdString());
  // The rule is checked again at the click, because activity may have begun since the row was
  // drawn.
  if (!uuid || !canChooseProject(*uuid)) return;
  emit projectChosen(id);
}

void ProjectSidebarModel::createProject() {
  if (!isProcessingActive()) emit createProjectRequested();
}

void ProjectSidebarModel::openProject() {
  if (!isProcessingActive()) emit openProjectRequested();
}

void ProjectSidebarModel::revealProject(const QString& id) {
  if (const OrvaleProject* project = listed(id)) opener_.revealInFileViewer(project->url);
}

void ProjectSidebarModel::openHome() { opener_.openUrl(webHomeURL()); }

void ProjectSidebarModel::openCloudGeneration() { opener_.openUrl(splatGenerationURL()); }

void ProjectSidebarModel::openUpdate() {
  if (updates_.hasUpdater()) updates_.checkForUpdatesInteractively();
}

void ProjectSidebarModel::requestTrash(const QString& id) {
  const OrvaleProject* project = listed(id);
  if (!project) return;
  // Keeps the id and not the pointer, so the message and the confirm step look the project up
  // again in the store as it is then.
  projectToTrash_ = project->id;
  confirmingTrash_ = true;
  // At most one of the two questions is open. The other one's recorded id stays, but its flag
  // drops.
  confirmingRemoval_ = false;
  emit confirmationChanged();
}

void ProjectSidebarModel::requestRemoval(const QString& id) {
  const OrvaleProject* project = listed(id);
  if (!project) return;
  projectToRemove_ = project->id;
  confirmingRemoval_ = true;
  confirmingTrash_ = false;
  emit confirmationChanged();
}

QString ProjectSidebarModel::recordedName(const std::optional<Uuid>& id) const {
  const OrvaleProject* project = id ? store_.project(*id) : nullptr;
  return project ? QString::fromStdString(project->name) : QString();
}

QString ProjectSidebarModel::confirmationProjectName() const {
  // With neither question open this falls back to the project last recorded for trash.
  return recordedName(confirmingRemoval_ ? projectToRemove_ : projectToTrash_);
}

QString ProjectSidebarModel::trashMessage() const {
  const QString name = recordedName(projectToTrash_);
  if (name.isEmpty()) return QStringLiteral("The project folder moves to Trash. Linked media files stay where they are.");
  return QStringLiteral("The folder of the project \u201c%1\u201d moves to Trash. Linked media files stay where they are.")
      .arg(name);
}

QString ProjectSidebarModel::removalMessage() const {
  const QString name = recordedName(projectToRemove_);
  if (name.isEmpty())
    return QStringLiteral("This only removes the project from the sidebar. The project folder stays where it is.");
  return QStringLiteral("This only removes the project \u201c%1\u201d from the sidebar. Its folder stays where it is.")
      .arg(name);
}

void ProjectSidebarModel::cancelConfirmation() {
  // A second cancel, or one after a confirm, signals nothing.
  if (!confirmingTrash_ && !confirmingRemoval_) return;
  confirmingTrash_ = false;
  confirmingRemoval_ = false;
  emit confirmationChanged();
}

void ProjectSidebarModel::confirmTrash() {
  // Lowered before the store call, so anything that reads the model during the store's own signals
  // finds the question closed.
  confirmingTrash_ = false;
  if (!projectToTrash_) {
    emit confirmationChanged();
    return;
  }
  // A copy, because the recorded id is reset before projectRemoved needs it.
  const Uuid id = *projectToTrash_;
  try {
    store_.moveProjectToTrash(id);
  } catch (const std::exception& error) {
    // The project stays listed and recorded; the selection is left alone.
    emit confirmationChanged();
    // The text is set before errorChanged goes out, so whoever shows the error reads the new
    // message. The question was already reported closed.
    errorMessage_ = QString::fromStdString(userFacingDescription(error));
    showingError_ = true;
    emit errorChanged();
    return;
  }
  projectToTrash_.reset();
  emit confirmationChanged();
  // Comes last, when the store call has succeeded and the record is cleared, so the window reacts
  // to a finished change.
  emit projectRemoved(idText(id));
}

void ProjectSidebarModel::confirmRemoval() {
  confirmingRemoval_ = false;
  if (!projectToRemove_) {
    emit confirmationChanged();
    return;
  }
  const Uuid id = *projectToRemove_;
  store_.removeFromRecents(id);
  projectToRemove_.reset();
  emit confirmationChanged();
  emit projectRemoved(idText(id));
}

void ProjectSidebarModel::dismissError() {
  if (!showingError_) return;
  // Only the flag drops; the text stays until the next failure replaces it.
  showingError_ = false;
  emit errorChanged();
}

}  // namespace ot
