#include "app/ui/workspace/workspace_model.h"

namespace ot {

ProjectWorkspaceModel::ProjectWorkspaceModel(ProjectStore& store, QObject* parent) : QObject(parent), store_(store) {}

void ProjectWorkspaceModel::setProject(const std::optional<OrvaleProject>& project) {
  if (project == project_) return;
  const bool stepChanges = !project_ || !project || project_->id != project->id;
  project_ = project;
  emit projectChanged();
  if (stepChanges) emit selectedStepChanged();
}

QString ProjectWorkspaceModel::projectId() const {
  return project_ ? QString::fromStdString(project_->id.toString()) : QString();
}
QString ProjectWorkspaceModel::projectName() const {
  return project_ ? QString::fromStdString(project_->name) : QString();
}
QString ProjectWorkspaceModel::projectPath() const {
  return project_ ? QString::fromStdString(project_->url.string()) : QString();
}
int ProjectWorkspaceModel::sourceCount() const {
  return project_ ? static_cast<int>(project_->sourcesExcludingExtractedFrames().size()) : 0;
}

QStringList ProjectWorkspaceModel::stepTitles() const {
  QStringList titles;
  for (PipelineStep step : allPipelineSteps) titles << QString::fromUtf8(pipelineStepTitle(step).data());
  return titles;
}

int ProjectWorkspaceModel::selectedStep() const {
  if (!project_) return 0;
  const auto it = selectedSteps_.find(project_->id);
  return it == selectedSteps_.end() ? 0 : static_cast<int>(it->second);
}

void ProjectWorkspaceModel::setSelectedStep(int index) {
  if (!project_ || index < 0 || index >= static_cast<int>(allPipelineSteps.size()) || index == selectedStep()) return;
  selectedSteps_[project_->id] = allPipelineSteps[static_cast<std::size_t>(index)];
  emit selectedStepChanged();
}

}  // namespace ot
