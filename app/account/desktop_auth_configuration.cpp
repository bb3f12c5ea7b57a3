/*
 * Settles which addresses the account code talks to and builds them. makeDesktopAuthConfiguration
 * starts from the defaults and lays the bundle's values over them; a base address must also pass
 * isSafeWebServiceURL, or the default stays. joinWebServiceURL then puts a path on a base, both
 * for API requests and for the login page, whose query makeLoginURL encodes value by value.
 */
#include "app/account/desktop_auth_configuration.h"

#include <arpa/inet.h>

#include <QByteArray>
#include <QString>
#include <array>

#include "app/common/logger.h"
#include "app/platform/maker_web.h"

namespace ot {
namespace {

constexpr char kLoginClient[] = "orvale-tamrik-macos";
// Characters a path component may hold unencoded besides the unreserved ones.
const QByteArray kPathAllowed = "!$&'()*+,;=:@";
// Characters a query value may hold unencoded besides the unreserved ones; "&", "=", "+" and
// "#" are encoded so that no value can end or change another item.
const QByteArray kQueryValueAllowed = ":/?@!$'()*,;";

// Judges the text alone and resolves no names: a host name that merely maps to a loopback address
// gives false.
bool isLoopbackHost(const QString& host) {
  const std::string text = host.toLower().toStdString();
  if (text == "localhost") return true;
  std::array<unsigned char, 16> address{};
  // inet_pton stores the address in network order, so the first byte decides and the whole 127
  // block counts as loopback.
  if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) return address[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
    static constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address == loopback;
  }
  return false;
}

bool isNumericHost(const QString& host) {
  std::array<unsigned char, 16> address{};
  const std::string text = host.toStdString();
  return inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// A missing key falls back silently, since that is the normal case; a value that is present but
// unusable is logged first.
QUrl configuredBaseURL(const BundleInfo& info, const char* key, const QUrl& fallback) {
  const auto text = info.trimmedValue(key);
  if (!text) return fallback;
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  const Logger log("account", "configuration");
  // User info is stripped because this text goes to the log and could hold a password.
  const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(unparsable)");
  // The host test catches text without a scheme, which QUrl accepts as a valid relative path.
  if (!url.isValid() || url.host().isEmpty()) {
    log.error(std::string(key) + " is not an address (" + shown.toStdString() + "); using " +
              fallback.toString().toStdString());
    return fallback;
  }
  if (!isSafeWebServiceURL(url)) {
    log.error(std::string(key) + " " + shown.toStdString() +
              " is neither https nor a loopback address, so sign-in tokens would travel in clear; using " +
              fallback.toString().toStdString());
    return fallback;
  }
  return url;
}

}  // namespace

QUrl defaultDesktopWebBaseURL() { return QUrl(QString::fromStdString(makerWebAddress())); }

QUrl defaultDesktopAPIBaseURL() {
  QUrl api = defaultDesktopWebBaseURL();
  // A prefix makes sense only on a real domain name: host "maker.test" becomes "api.maker.test",
  // while a numeric address or localhost keeps its host and differs only by path.
  if (!isNumericHost(api.host()) && api.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    api.setHost(QStringLiteral("api.") + api.host());
  return joinWebServiceURL(api, "functions/v1");
}

bool isSafeWebServiceURL(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

// `path` must be unencoded, as a "%" in it becomes "%25", and a "?" is encoded too, so it cannot
// start a query. Base path "/v1/" with "/a b/" gives "/v1/a%20b"; a path of slashes alone returns
// the base unchanged.
QUrl joinWebServiceURL(const QUrl& base, std::string_view path) {
  std::size_t start = 0, end = path.size();
  while (start < end && path[start] == '/') ++start;
  while (end > start && path[end - 1] == '/') --end;
  if (start == end) return base;
  // Taken in encoded form because the other half is encoded before the two are joined; strict mode
  // then keeps the escapes as they are.
  QByteArray basePath = base.path(QUrl::FullyEncoded).toUtf8();
  while (basePath.endsWith('/')) basePath.chop(1);
  const QByteArray component = QByteArray(path.data() + start, static_cast<qsizetype>(end - start));
  QUrl joined = base;
  joined.setPath(QString::fromLatin1(basePath + '/' + component.toPercentEncoding(kPathAllowed + '/')),
                 QUrl::StrictMode);
  return joined;
}

std::string DesktopAuthConfiguration::redirectURI() const { return redirectScheme + "://auth/callback"; }

// `codeChallenge` must already be the S256 form, the base64url SHA-256 digest of the verifier, not
// the verifier itself. A state "a+b&c" is sent as "a%2Bb%26c" and has to come back decoding to the
// same text for parseAuthCallbackURL to accept it.
QUrl DesktopAuthConfiguration::makeLoginURL(std::string_view state, std::string_view codeChallenge) const {
  QUrl url = joinWebServiceURL(webBaseURL, loginPath);
  const auto encoded = [](std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toPercentEncoding(kQueryValueAllowed);
  };
  const std::string redirect = redirectURI();
  const QByteArray query = "client=" + encoded(kLoginClient) + "&state=" + encoded(state) +
                           "&code_challenge=" + encoded(codeChallenge) +
                           "&code_challenge_method=S256&redirect_uri=" + encoded(redirect);
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

DesktopAuthConfiguration makeDesktopAuthConfiguration(const BundleInfo& info) {
  DesktopAuthConfiguration configuration;
  configuration.webBaseURL = configuredBaseURL(info, "OTDesktopWebBaseURL", configuration.webBaseURL);
  configuration.apiBaseURL = configuredBaseURL(info, "OTDesktopAPIBaseURL", configuration.apiBaseURL);
  // Leaves the field's default in place when the bundle has no value. Slashes around a configured
  // path do not matter, since joinWebServiceURL strips them.
  const auto take = [&](const char* key, std::string& field) {
    if (auto value = info.trimmedValue(key)) field = *value;
  };
  take("OTDesktopRedirectScheme", configuration.redirectScheme);
  take("OTDesktopLoginPath", configuration.loginPath);
  take("OTDesktopAuthExchangePath", configuration.authExchangePath);
  take("OTDesktopAuthRefreshPath", configuration.authRefreshPath);
  take("OTDesktopUploadPath", configuration.uploadPath);
  return configuration;
}

}  // namespace ot
