#pragma once
// The location field (Ctrl+L) of a file panel that Qt Quick draws itself, its Return taken from
// Qt's panel: Qt reads the typed text against the process's working folder (so "Scans" or "~"
// named nothing), and going to some folders that way ended the window. The panel reads the text
// by its own rule (PanelPaths) and goes there itself.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace ot {

class PanelLocationField : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)

 public:
  using QObject::QObject;
  ~PanelLocationField() override;
  QQuickItem* field() const { return field_; }
  void setField(QQuickItem* field);

 signals:
  void fieldChanged();
  // Return (or Enter) in the field, with the text typed there.
  void entered(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QQuickItem> field_;
};

}  // namespace ot
