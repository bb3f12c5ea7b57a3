/*
 * Decides between dark and light from two sources: the portal's stored scheme first, the palette's
 * window colour otherwise. The constructor asks the portal once and then subscribes to its
 * changes, which replace the stored scheme. The palette is not stored but read at each query. Both
 * kinds of change end in the same callback, which carries no value, so its receiver has to ask
 * prefersDark() again.
 */
#include "app/platform/system_appearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPalette>

namespace ot {

bool schemeIsDark(std::optional<std::uint32_t> portalColorScheme, const QColor& windowColor) {
  if (portalColorScheme == 1u) return true;
  if (portalColorScheme == 2u) return false;
  // Reached for 0, for no value and for any unknown number. A window colour of #202020 has a
  // lightness of about 0.13 and so counts as dark.
  return windowColor.lightnessF() < 0.5;
}

namespace {

constexpr char portalService[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
constexpr char settingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char appearanceNamespace[] = "org.freedesktop.appearance";
constexpr char colorSchemeKey[] = "color-scheme";

// The portal wraps the value in one or two variants, depending on its version.
std::optional<std::uint32_t> colorSchemeValue(QVariant value) {
  // The depth bound keeps the unwrapping finite; a value that does not convert to a number in the
  // end gives nullopt, the same as no preference.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok ? std::optional<std::uint32_t>(scheme) : std::nullopt;
}

class PortalSystemAppearance final : public QObject, public SystemAppearance {
  Q_OBJECT

 public:
  PortalSystemAppearance() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                         QStringLiteral("Read"));
      call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
      // Blocks the constructing thread for up to one second; after an error or a timeout the
      // scheme stays unset and the palette decides.
      const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        portalScheme_ = colorSchemeValue(reply.arguments().constFirst());
      }
      // Subscribed even when the read failed, so a later signal can still supply the scheme.
      bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }

  bool prefersDark() const override {
    // The cast gives null without a GUI application, which has no palette to ask; white then
    // stands for a light desktop.
    const QColor window = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::palette().color(QPalette::Window)
                              : QColor(Qt::white);
    return schemeIsDark(portalScheme_, window);
  }

  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) notify();
    // The filter only watches: returning true would keep the event from the application object.
    return false;
  }

 private slots:
  void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace != QLatin1String(appearanceNamespace) || key != QLatin1String(colorSchemeKey)) return;
    // Wrapped again into a QVariant so that the signal and the first read share one decoder. A
    // value it cannot decode clears the scheme and leaves the choice to the palette.
    portalScheme_ = colorSchemeValue(QVariant::fromValue(value));
    notify();
  }

 private:
  void notify() {
    if (onChange_) onChange_();
  }

  std::optional<std::uint32_t> portalScheme_;
  std::function<void()> onChange_;
};

}  // namespace

std::unique_ptr<SystemAppearance> makePortalSystemAppearance() { return std::make_unique<PortalSystemAppearance>(); }

}  // namespace ot

#include "system_appearance.moc"
