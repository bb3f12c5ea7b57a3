/*
 * Builds web addresses from a compile-time macro; trailing slashes are stripped so that a path's
 * leading "/" is not doubled, and path and query are appended without escaping.
 */
#include "app/platform/maker_web.h"

#ifndef OT_MAKER_WEB_ADDRESS
#error "OT_MAKER_WEB_ADDRESS is set by the build"
#endif

namespace ot {

std::string makerWebAddress() {
  std::string address = OT_MAKER_WEB_ADDRESS;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string makerWebPage(std::string_view path, std::string_view query) {
  std::string page = makerWebAddress();
  page += path;
  if (!query.empty()) {
    page += '?';
    page += query;
  }
  return page;
}

}  // namespace ot
