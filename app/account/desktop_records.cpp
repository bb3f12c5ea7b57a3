/*
 * Turns JSON text into a QUrl, parsing strictly so that malformed text raises a JsonError instead
 * of being repaired.
 */
#include "app/account/desktop_records.h"

namespace ot::desktop_json {

QUrl decodeAddress(const Json& value, std::string_view what) {
  const std::string text = decodeValue<std::string>(value, what);
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (text.empty() || !url.isValid()) throw JsonError(std::string(what) + ": \"" + text + "\" is not an address");
  return url;
}

}  // namespace ot::desktop_json
