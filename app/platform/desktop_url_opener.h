#pragma once
// The desktop's browser and file viewer (Qt Gui and D-Bus).

#include "app/platform/url_opener.h"

namespace ot {

class DesktopUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override;
  void revealInFileViewer(const std::filesystem::path& item) override;
};

}  // namespace ot
