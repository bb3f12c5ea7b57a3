#pragma once
// The maker's web site: one build setting (the CMake cache variable OT_MAKER_WEB_ADDRESS). Its
// default, https://kelvrane.invalid, is a reserved name that never resolves, so no page is
// requested from a stranger's host until a packaging build sets the real one.

#include <string>
#include <string_view>

namespace ot {

// The web site's address, scheme and host, without a trailing "/".
std::string makerWebAddress();

// A page of the web site: `path` (starting with "/") and an optional query ("mode=create").
std::string makerWebPage(std::string_view path, std::string_view query = {});

}  // namespace ot
