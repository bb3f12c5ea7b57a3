#pragma once
// The workspace's colour roles and rule answers for its QML views: the views call these with
// their plain values and draw what comes back. The scheme is the theme's.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/ui/workspace/workspace_rules.h"

class QQmlEngine;
class QJSEngine;

namespace ot {

// A role's colour in a scheme, its opacity multiplied by the role's factor.
QColor workspaceRoleColor(RoleColor color, bool dark);

class WorkspaceLook : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY schemeChanged)
  Q_PROPERTY(QColor ink READ ink NOTIFY schemeChanged)
  Q_PROPERTY(QColor inverseInk READ inverseInk NOTIFY schemeChanged)
  Q_PROPERTY(QColor secondary READ secondary NOTIFY schemeChanged)
  Q_PROPERTY(QColor quietFill READ quietFill NOTIFY schemeChanged)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY schemeChanged)
  Q_PROPERTY(QColor card READ card NOTIFY schemeChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY schemeChanged)
  Q_PROPERTY(QColor red READ red NOTIFY schemeChanged)
  Q_PROPERTY(QColor background READ background NOTIFY schemeChanged)
  Q_PROPERTY(QColor menuPanel READ menuPanel NOTIFY schemeChanged)
  Q_PROPERTY(QColor menuShadow READ menuShadow NOTIFY schemeChanged)

 public:
  explicit WorkspaceLook(QObject* parent = nullptr);
  static WorkspaceLook* create(QQmlEngine*, QJSEngine*);

  bool dark() const;
  QColor ink() const { return role(ColorRole::ink); }
  QColor inverseInk() const { return role(ColorRole::inverseInk); }
  QColor secondary() const { return role(ColorRole::secondary); }
  QColor quietFill() const { return role(ColorRole::quietFill); }
  QColor hairline() const { return role(ColorRole::hairline); }
  QColor card() const { return role(ColorRole::card); }
  QColor accent() const { return role(ColorRole::accent); }
  QColor red() const { return role(ColorRole::red); }
  QColor background() const;
  QColor menuPanel() const;
  QColor menuShadow() const;

  // A colour with its opacity multiplied by `factor`.
  Q_INVOKABLE QColor faded(const QColor& color, double factor) const;
  Q_INVOKABLE QString stepTitle(int step) const;
  Q_INVOKABLE QString stepSymbol(int step) const;
  // state -1: none given (waiting). Keys: opacity, tooltip, accessibleName, accessibleValue,
  // mark ("hollow", "ready", "running", "paused", "complete", "failed"), symbolColor,
  // symbolFill, titleColor, fill, outline. `dark` is passed so bindings follow the scheme.
  Q_INVOKABLE QVariantMap milestoneLook(int step, int state, bool isSelected, bool isInteractionEnabled,
                                        bool dark) const;
  // 0 regular, 1 compact, 2 iconOnly.
  Q_INVOKABLE int chooseTrackDensity(double offeredWidth, double regularIdealWidth, double compactIdealWidth) const;
  // Keys: actionWidth, trackSpacing, milestoneMinimumWidth.
  Q_INVOKABLE QVariantMap densityMetrics(int density) const;
  Q_INVOKABLE int stripPercent(double progress) const { return fullAutoPercent(progress); }
  Q_INVOKABLE double stripBarFraction(double progress) const { return fullAutoBarFraction(progress); }

 signals:
  void schemeChanged();

 private:
  QColor role(ColorRole role) const { return workspaceRoleColor({role, 1}, dark()); }
};

}  // namespace ot
