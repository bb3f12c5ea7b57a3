#pragma once
// The one way a URL that a file panel or a view hands over becomes a path on this computer.
//
// A file URL carries any name: Qt encodes "#", "?", "%", spaces and every letter, and decodes
// them again (QUrl::toLocalFile). A path that was never encoded but read as a URL has lost
// whatever followed a "#" or "?" to the URL's fragment or query: the path left would name
// another file, so such an answer is no path at all rather than the wrong one.

#include <filesystem>
#include <optional>

#include <QString>
#include <QUrl>

namespace ot {

// The local file a file URL names, or the absolute path a scheme-less URL holds whole; none for
// anything else (another computer's file, a relative name, a path cut at "#" or "?").
std::optional<std::filesystem::path> localFilePath(const QUrl& url);

// The same for text a view holds: a file URL ("file:...") is decoded, anything else is a path
// as it stands (never parsed as a URL, so "#" and "%" in it stay).
std::filesystem::path localFilePath(const QString& urlOrPath);

// The file URL of a path, for handing to a view.
QUrl fileUrl(const std::filesystem::path& path);

}  // namespace ot
