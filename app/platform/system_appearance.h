#pragma once
// Whether the desktop prefers a dark appearance, for the "System" appearance mode. Read from the
// desktop portal's Settings interface (org.freedesktop.appearance color-scheme) and followed
// through its SettingChanged signal; where no portal answers, or it states no preference, the
// lightness of the application palette's window colour decides, re-read on palette changes.
// Behind an interface so tests inject the answer.

#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ot {

class SystemAppearance {
 public:
  virtual ~SystemAppearance() = default;
  virtual bool prefersDark() const = 0;
  // Called on the main thread whenever the preference may have changed.
  virtual void setOnChange(std::function<void()> onChange) = 0;
};

// The portal's color-scheme value: 1 prefers dark, 2 prefers light, 0 (or none) no preference;
// without a preference the window colour's lightness decides.
bool schemeIsDark(std::optional<std::uint32_t> portalColorScheme, const QColor& windowColor);

// The desktop's answer, through the portal over the session bus. Create on the main thread after
// the application object.
std::unique_ptr<SystemAppearance> makePortalSystemAppearance();

// A fixed answer that tests change by hand.
class FixedSystemAppearance final : public SystemAppearance {
 public:
  explicit FixedSystemAppearance(bool dark) : dark_(dark) {}
  bool prefersDark() const override { return dark_; }
  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
  void set(bool dark) {
    dark_ = dark;
    if (onChange_) onChange_();
  }

 private:
  bool dark_;
  std::function<void()> onChange_;
};

}  // namespace ot
