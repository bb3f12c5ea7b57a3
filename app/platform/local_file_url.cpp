#include "app/platform/local_file_url.h"

#include <QDir>

namespace ot {

namespace {

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(text.toStdString()); }

}  // namespace

std::optional<std::filesystem::path> localFilePath(const QUrl& url) {
  if (url.isLocalFile()) {
    // A file URL naming another computer ("file://host/...") is no file here; Qt reads one as a
    // network path ("//host/..."), this computer's own name too.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString file = host.isEmpty() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    if (file.isEmpty()) return std::nullopt;
    return pathOf(file);
  }
  if (!url.scheme().isEmpty() || url.hasQuery() || url.hasFragment() || !url.host().isEmpty()) return std::nullopt;
  const QString file = url.path(QUrl::FullyDecoded);
  if (!QDir::isAbsolutePath(file)) return std::nullopt;
  return pathOf(file);
}

std::filesystem::path localFilePath(const QString& urlOrPath) {
  if (urlOrPath.startsWith(QLatin1String("file:")))
    if (const auto file = localFilePath(QUrl(urlOrPath))) return *file;
  return pathOf(urlOrPath);
}

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace ot
