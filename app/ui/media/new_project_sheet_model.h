#pragma once
// The new-project sheet's logic: the name field's text (owned by whoever presents the sheet, so
// a cancelled sheet keeps what was typed) and whether "Create" may be pressed.

#include <QObject>
#include <QString>

namespace ot {

class NewProjectSheetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY projectNameChanged)

 public:
  static constexpr char defaultProjectName[] = "Untitled Project";

  explicit NewProjectSheetModel(QObject* parent = nullptr);

  QString projectName() const { return projectName_; }
  void setProjectName(const QString& name);
  // False while the name, trimmed of white space and line breaks, is empty.
  bool canCreate() const { return !projectName_.trimmed().isEmpty(); }

  // The sheet's buttons; the sheet never closes itself, its presenter does.
  Q_INVOKABLE void cancel() { emit cancelRequested(); }
  Q_INVOKABLE void create() {
    if (canCreate()) emit createRequested();
  }

 signals:
  void projectNameChanged();
  void cancelRequested();
  void createRequested();

 private:
  QString projectName_;
};

}  // namespace ot
