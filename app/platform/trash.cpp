/*
 * Hands the item to Qt's trash and returns the path Qt reports, or a message naming the item's
 * last path component.
 */
#include "app/platform/trash.h"

#include <QFile>

namespace ot {

std::expected<std::filesystem::path, std::string> moveToTrash(const std::filesystem::path& item) {
  QString trashed;
  if (!QFile::moveToTrash(QString::fromStdString(item.string()), &trashed))
    return std::unexpected("Could not move \"" + item.filename().string() + "\" to the Trash.");
  return std::filesystem::path(trashed.toStdString());
}

}  // namespace ot
