#include "app/ui/workspace/workspace_look.h"

#include "app/ui/shell/theme/palette.h"
#include "app/ui/shell/theme/tamrik_theme.h"

namespace ot {

namespace {

PipelineStep stepAt(int index) {
  return index >= 0 && index < 4 ? allPipelineSteps[static_cast<std::size_t>(index)] : PipelineStep::media;
}

QString markName(StatusMark mark) {
  switch (mark) {
    case StatusMark::hollow: return QStringLiteral("hollow");
    case StatusMark::ready: return QStringLiteral("ready");
    case StatusMark::running: return QStringLiteral("running");
    case StatusMark::paused: return QStringLiteral("paused");
    case StatusMark::complete: return QStringLiteral("complete");
    case StatusMark::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("hollow");
}

}  // namespace

QColor workspaceRoleColor(RoleColor color, bool dark) {
  const theme::Palette& palette = theme::palette(dark);
  QColor base;
  switch (color.role) {
    case ColorRole::clear: return QColor(0, 0, 0, 0);
    case ColorRole::ink: base = dark ? theme::white(1) : theme::black(1); break;
    case ColorRole::inverseInk: base = dark ? theme::black(1) : theme::white(1); break;
    case ColorRole::secondary: base = dark ? theme::white(0.58) : theme::black(0.55); break;
    case ColorRole::quietFill: base = dark ? theme::white(0.055) : theme::black(0.035); break;
    case ColorRole::hairline: base = dark ? theme::white(0.12) : theme::black(0.12); break;
    case ColorRole::card: base = dark ? QColor::fromRgbF(0.11f, 0.11f, 0.115f) : QColor::fromRgbF(0.985f, 0.98f, 0.965f); break;
    case ColorRole::accent: base = palette.accent; break;
    case ColorRole::red: base = palette.systemRed; break;
    case ColorRole::primary: base = palette.primaryText; break;
  }
  base.setAlphaF(static_cast<float>(base.alphaF() * color.factor));
  return base;
}

WorkspaceLook::WorkspaceLook(QObject* parent) : QObject(parent) {
  connect(TamrikTheme::instance(), &TamrikTheme::schemeChanged, this, &WorkspaceLook::schemeChanged);
}

WorkspaceLook* WorkspaceLook::create(QQmlEngine*, QJSEngine*) { return new WorkspaceLook; }

bool WorkspaceLook::dark() const { return TamrikTheme::instance()->dark(); }

QColor WorkspaceLook::background() const {
  return dark() ? QColor::fromRgbF(0.035f, 0.037f, 0.04f) : QColor::fromRgbF(0.968f, 0.96f, 0.935f);
}

QColor WorkspaceLook::menuPanel() const { return dark() ? QColor::fromRgbF(0.075f, 0.078f, 0.084f) : QColor(Qt::white); }

QColor WorkspaceLook::menuShadow() const { return theme::black(dark() ? 0.36 : 0.16); }

QColor WorkspaceLook::faded(const QColor& color, double factor) const {
  QColor out = color;
  out.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return out;
}

QString WorkspaceLook::stepTitle(int step) const {
  return QString::fromUtf8(pipelineStepTitle(stepAt(step)).data());
}

QString WorkspaceLook::stepSymbol(int step) const {
  return QString::fromUtf8(workflowStepSymbol(stepAt(step)).data());
}

QVariantMap WorkspaceLook::milestoneLook(int step, int state, bool isSelected, bool isInteractionEnabled,
                                         bool dark) const {
  std::optional<PipelineStepState> given;
  if (state >= 0 && state <= static_cast<int>(PipelineStepState::failed)) given = static_cast<PipelineStepState>(state);
  const MilestoneLook look = ot::milestoneLook(stepAt(step), given, isSelected, isInteractionEnabled, dark);
  return {
      {QStringLiteral("opacity"), look.opacity},
      {QStringLiteral("tooltip"), QString::fromStdString(look.tooltip)},
      {QStringLiteral("accessibleName"), QString::fromStdString(look.accessibleName)},
      {QStringLiteral("accessibleValue"), QString::fromStdString(look.accessibleValue)},
      {QStringLiteral("mark"), markName(look.mark)},
      {QStringLiteral("symbolColor"), workspaceRoleColor(look.symbolColor, dark)},
      {QStringLiteral("symbolFill"), workspaceRoleColor(look.symbolFill, dark)},
      {QStringLiteral("titleColor"), workspaceRoleColor(look.titleColor, dark)},
      {QStringLiteral("fill"), workspaceRoleColor(look.fill, dark)},
      {QStringLiteral("outline"), workspaceRoleColor(look.outline, dark)},
  };
}

int WorkspaceLook::chooseTrackDensity(double offeredWidth, double regularIdealWidth, double compactIdealWidth) const {
  return static_cast<int>(ot::chooseTrackDensity(offeredWidth, regularIdealWidth, compactIdealWidth));
}

QVariantMap WorkspaceLook::densityMetrics(int density) const {
  const auto metrics = workflowDensityMetrics(static_cast<WorkflowTrackDensity>(std::clamp(density, 0, 2)));
  return {{QStringLiteral("actionWidth"), metrics.actionWidth},
          {QStringLiteral("trackSpacing"), metrics.trackSpacing},
          {QStringLiteral("milestoneMinimumWidth"), metrics.milestoneMinimumWidth}};
}

}  // namespace ot
