#include "app/ui/shell/sidebar_model.h"

#include <QVariantMap>

namespace ot {
namespace {

QString busyText(ProjectStore::ProcessingActivity::Kind kind, bool paused) {
  using Kind = ProjectStore::ProcessingActivity::Kind;
  switch (kind) {
    case Kind::preparingMedia: return QStringLiteral("Preparing media");
    case Kind::reconstructing: return QStringLiteral("Reconstructing");
    case Kind::training: return paused ? QStringLiteral("Training paused") : QStringLiteral("Training");
    case Kind::importing: return QStringLiteral("Importing");
    case Kind::exporting: return QStringLiteral("Exporting");
  }
  return {};
}

}  // namespace

ProjectSidebarModel::ProjectSidebarModel(ProjectStore& store, QObject* parent) : QObject(parent), store_(store) {
  connect(&store_, &ProjectStore::projectsChanged, this, &ProjectSidebarModel::projectsChanged);
  connect(&store_, &ProjectStore::processingActivityChanged, this, &ProjectSidebarModel::projectsChanged);
}

QVariantList ProjectSidebarModel::projects() const {
  QVariantList list;
  const auto& activity = store_.processingActivity();
  for (const OrvaleProject& project : store_.projects()) {
    const bool busy = activity && activity->projectID == project.id;
    list.push_back(QVariantMap{
        {"id", QString::fromStdString(project.id.toString())},
        {"name", QString::fromStdString(project.name)},
        {"path", QString::fromStdString(project.url.string())},
        {"isSelected", selected_ == project.id},
        {"isBusy", busy},
        {"busyText", busy ? busyText(activity->kind, activity->isPaused) : QString()},
        {"isEnabled", canChooseProject(project.id)},
    });
  }
  return list;
}

QString ProjectSidebarModel::pendingProjectName() const {
  if (!pending_) return {};
  const OrvaleProject* project = store_.project(*pending_);
  return project ? QString::fromStdString(project->name) : QString();
}

void ProjectSidebarModel::setSelectedProjectId(std::optional<Uuid> id) {
  if (id == selected_) return;
  selected_ = id;
  emit projectsChanged();
}

void ProjectSidebarModel::setShowingSettings(bool showing) {
  if (showing == showingSettings_) return;
  showingSettings_ = showing;
  emit isShowingSettingsChanged();
}

bool ProjectSidebarModel::canChooseProject(const Uuid& id) const {
  const auto& activity = store_.processingActivity();
  return !activity || activity->projectID == id;
}

void ProjectSidebarModel::chooseProject(const QString& id) {
  const auto uuid = Uuid::parse(id.toStdString());
  if (!uuid || !canChooseProject(*uuid)) return;
  emit projectChosen(id);
}

void ProjectSidebarModel::setConfirmation(std::optional<Uuid> pending, bool trash, bool removal) {
  if (pending == pending_ && trash == confirmingTrash_ && removal == confirmingRemoval_) return;
  pending_ = pending;
  confirmingTrash_ = trash;
  confirmingRemoval_ = removal;
  emit confirmationChanged();
}

void ProjectSidebarModel::requestTrash(const QString& id) {
  if (const auto uuid = Uuid::parse(id.toStdString())) setConfirmation(uuid, true, false);
}

void ProjectSidebarModel::requestRemoval(const QString& id) {
  if (const auto uuid = Uuid::parse(id.toStdString())) setConfirmation(uuid, false, true);
}

void ProjectSidebarModel::cancelConfirmation() { setConfirmation(std::nullopt, false, false); }

void ProjectSidebarModel::confirm() {
  if (!pending_) return;
  const Uuid id = *pending_;
  const bool trash = confirmingTrash_;
  setConfirmation(std::nullopt, false, false);
  const QString text = QString::fromStdString(id.toString());
  if (!trash) {
    store_.removeFromRecents(id);
    emit projectRemoved(text);
    return;
  }
  try {
    store_.moveProjectToTrash(id);
    emit projectRemoved(text);
  } catch (const std::exception& error) {
    errorMessage_ = QString::fromStdString(userFacingDescription(error));
    showingError_ = true;
    emit errorChanged();
  }
}

void ProjectSidebarModel::dismissError() {
  if (!showingError_) return;
  showingError_ = false;
  emit errorChanged();
}

}  // namespace ot
