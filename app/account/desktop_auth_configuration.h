#pragma once
// Where the maker's web service is: the web site with the sign-in page, the JSON API with its
// endpoints, and the URL scheme under which the browser hands the sign-in result back. Read once
// at start-up from the information list; every missing or unusable value takes its default.

#include <QUrl>
#include <string>
#include <string_view>

#include "app/platform/bundle_info.h"

namespace ot {

// The built-in addresses, both derived from the maker's web site build setting: the web base is
// the site itself; the API base is the "api." host of the site (or, for a site on a loopback or
// numeric address, the site itself) with the path "/functions/v1".
QUrl defaultDesktopWebBaseURL();
QUrl defaultDesktopAPIBaseURL();

// Whether tokens may be sent to `url`: an absolute https address, or http to a loopback address
// (the local stand-in service). Anything else would carry bearer and refresh tokens in clear.
bool isSafeWebServiceURL(const QUrl& url);

struct DesktopAuthConfiguration {
  QUrl webBaseURL = defaultDesktopWebBaseURL();
  QUrl apiBaseURL = defaultDesktopAPIBaseURL();
  std::string redirectScheme = "orvale-tamrik";
  // The paths keep the text as read; slashes are dealt with when an address is built.
  std::string loginPath = "/desktop/login";
  std::string authExchangePath = "desktop-auth-exchange";
  std::string authRefreshPath = "desktop-auth-refresh";
  std::string uploadPath = "desktop-upload";

  bool operator==(const DesktopAuthConfiguration&) const = default;

  // The sign-in page with exactly the five query items of a PKCE sign-in.
  QUrl makeLoginURL(std::string_view state, std::string_view codeChallenge) const;
  // `redirectScheme` + "://auth/callback".
  std::string redirectURI() const;
};

// Reads the "OTDesktop..." keys of the information list. A base address that does not parse, or
// that is not safe for tokens (isSafeWebServiceURL), takes its default and is logged.
DesktopAuthConfiguration makeDesktopAuthConfiguration(const BundleInfo& info = BundleInfo::main());

// `base` followed by `path` as path components: the path's leading and trailing "/" are dropped,
// exactly one "/" separates it from the base's own path, characters a path does not allow are
// percent-encoded, and no trailing "/" is added. An empty remaining path gives `base` unchanged.
QUrl joinWebServiceURL(const QUrl& base, std::string_view path);

}  // namespace ot
