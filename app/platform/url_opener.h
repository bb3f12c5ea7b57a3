#pragma once
// Opening addresses in the user's web browser and showing files in the file viewer.

#include <QUrl>
#include <filesystem>
#include <functional>
#include <vector>

namespace ot {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool openUrl(const QUrl& url) = 0;
  // Like openUrl, for a caller that waits on what the browser does: `failed` is called later,
  // on the main thread, when the desktop's opener started but then could not open the browser.
  // Openers that cannot tell never call it.
  virtual bool openUrlTellingFailure(const QUrl& url, std::function<void()> failed) {
    (void)failed;
    return openUrl(url);
  }
  // Shows the item selected in the file viewer (the freedesktop FileManager1 service), or
  // opens its folder where no file viewer answers.
  virtual void revealInFileViewer(const std::filesystem::path& item) = 0;
};

// Remembers what it was asked to open (tests).
class RecordingUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  void revealInFileViewer(const std::filesystem::path& item) override { revealed.push_back(item); }
  std::vector<QUrl> opened;
  std::vector<std::filesystem::path> revealed;
};

}  // namespace ot
