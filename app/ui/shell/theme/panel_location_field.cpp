/*
 * Filters the events of one text item so that Return or Enter gives out its text as a signal.
 */
#include "app/ui/shell/theme/panel_location_field.h"

#include <QKeyEvent>

namespace ot {

PanelLocationField::~PanelLocationField() {
  if (field_) field_->removeEventFilter(this);
}

void PanelLocationField::setField(QQuickItem* field) {
  if (field == field_) return;
  if (field_) field_->removeEventFilter(this);
  field_ = field;
  if (field_) field_->installEventFilter(this);
  emit fieldChanged();
}

bool PanelLocationField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  event->accept();
  emit entered(field_->property("text").toString());
  // True stops the press before the field's own key handling sees it; other keys pass through.
  return true;
}

}  // namespace ot
