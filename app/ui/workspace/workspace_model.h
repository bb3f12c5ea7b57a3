#pragma once
// The project workspace as far as this version has it: it shows the selected project, its
// linked media count and the workflow steps, and remembers per project which step was selected,
// so that handing it another project and back restores what the user saw.

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

#include "app/projects/pipeline_step.h"
#include "app/projects/project_store.h"

namespace ot {

class ProjectWorkspaceModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString projectId READ projectId NOTIFY projectChanged)
  Q_PROPERTY(QString projectName READ projectName NOTIFY projectChanged)
  Q_PROPERTY(QString projectPath READ projectPath NOTIFY projectChanged)
  Q_PROPERTY(int sourceCount READ sourceCount NOTIFY projectChanged)
  Q_PROPERTY(QStringList stepTitles READ stepTitles CONSTANT)
  Q_PROPERTY(int selectedStep READ selectedStep WRITE setSelectedStep NOTIFY selectedStepChanged)

 public:
  explicit ProjectWorkspaceModel(ProjectStore& store, QObject* parent = nullptr);

  void setProject(const std::optional<OrvaleProject>& project);
  const std::optional<OrvaleProject>& project() const { return project_; }

  QString projectId() const;
  QString projectName() const;
  QString projectPath() const;
  int sourceCount() const;
  QStringList stepTitles() const;
  int selectedStep() const;
  void setSelectedStep(int index);

 signals:
  void projectChanged();
  void selectedStepChanged();

 private:
  ProjectStore& store_;
  std::optional<OrvaleProject> project_;
  std::map<Uuid, PipelineStep> selectedSteps_;
};

}  // namespace ot
