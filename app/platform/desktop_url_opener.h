#pragma once
// The desktop's browser and file viewer (Qt Gui and D-Bus).

#include "app/platform/url_opener.h"

namespace ot {

class DesktopUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override;
  // Runs the desktop's opener (xdg-open) itself, which exits with an error when no browser
  // could be opened; without one it is openUrl.
  bool openUrlTellingFailure(const QUrl& url, std::function<void()> failed) override;
  void revealInFileViewer(const std::filesystem::path& item) override;
};

}  // namespace ot
