/*
 * Starts the project name at the default and signals only real changes.
 */
#include "app/ui/media/new_project_sheet_model.h"

namespace ot {

NewProjectSheetModel::NewProjectSheetModel(QObject* parent)
    : QObject(parent), projectName_(QString::fromLatin1(defaultProjectName)) {}

void NewProjectSheetModel::setProjectName(const QString& name) {
  if (name == projectName_) return;
  projectName_ = name;
  // Bindings to canCreate refresh through this signal too.
  emit projectNameChanged();
}

}  // namespace ot
