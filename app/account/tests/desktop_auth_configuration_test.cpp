#include <gtest/gtest.h>

#include <QUrlQuery>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/account/desktop_auth_configuration.h"
#include "app/common/logger.h"

namespace ot {
namespace {

using Keys = std::map<std::string, std::string>;

std::string text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

TEST(DesktopAuthConfiguration, EveryDefaultWithoutKeys) {
  const auto configuration = makeDesktopAuthConfiguration(BundleInfo{});
  EXPECT_EQ(configuration, DesktopAuthConfiguration{});
  EXPECT_EQ(configuration.webBaseURL, defaultDesktopWebBaseURL());
  EXPECT_EQ(configuration.redirectScheme, "orvale-tamrik");
  EXPECT_EQ(configuration.loginPath, "/desktop/login");
  EXPECT_EQ(configuration.authExchangePath, "desktop-auth-exchange");
  EXPECT_EQ(configuration.authRefreshPath, "desktop-auth-refresh");
  EXPECT_EQ(configuration.uploadPath, "desktop-upload");
  EXPECT_EQ(text(configuration.makeLoginURL("S", "C")),
            text(defaultDesktopWebBaseURL()) +
                "/desktop/login?client=orvale-tamrik-macos&state=S&code_challenge=C&code_challenge_method=S256"
                "&redirect_uri=orvale-tamrik://auth/callback");
}

TEST(DesktopAuthConfiguration, BuiltInAddressesComeFromTheMakersWebSite) {
  const QUrl web = defaultDesktopWebBaseURL(), api = defaultDesktopAPIBaseURL();
  EXPECT_TRUE(isSafeWebServiceURL(web)) << text(web);
  EXPECT_TRUE(isSafeWebServiceURL(api)) << text(api);
  EXPECT_EQ(api.scheme(), web.scheme());
  EXPECT_EQ(api.port(), web.port());
  EXPECT_EQ(api.path(), "/functions/v1");
  EXPECT_TRUE(api.host() == web.host() || api.host() == "api." + web.host()) << text(api);
}

TEST(DesktopAuthConfiguration, KeysAreTrimmedAndBlankOnesTakeTheDefault) {
  const auto configuration = makeDesktopAuthConfiguration(BundleInfo(Keys{
      {"OTDesktopRedirectScheme", "  acme \n"},
      {"OTDesktopLoginPath", "//sign/in//"},
      {"OTDesktopUploadPath", "   "},
      {"OTDesktopWebBaseURL", ""},
      {"OTDesktopAuthExchangePath", "$(EXCHANGE_PATH)"},  // used as written, unexpanded
  }));
  EXPECT_EQ(configuration.redirectScheme, "acme");
  EXPECT_EQ(configuration.redirectURI(), "acme://auth/callback");
  EXPECT_EQ(configuration.uploadPath, "desktop-upload");
  EXPECT_EQ(configuration.webBaseURL, defaultDesktopWebBaseURL());
  EXPECT_EQ(configuration.authExchangePath, "$(EXCHANGE_PATH)");
  const QUrl login = configuration.makeLoginURL("s", "c");
  EXPECT_EQ(login.path(), "/sign/in");
  EXPECT_EQ(QUrlQuery(login).queryItemValue("redirect_uri").toStdString(), "acme://auth/callback");
}

TEST(DesktopAuthConfiguration, AValueThatIsNotTextTakesTheDefault) {
  const auto folder = std::filesystem::temp_directory_path() / ("ot-auth-config-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Info.json") << R"({"OTDesktopUploadPath": 5, "OTDesktopAuthRefreshPath": "renew"})";
  const auto configuration = makeDesktopAuthConfiguration(BundleInfo::load(folder / "Info.json"));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(configuration.uploadPath, "desktop-upload");
  EXPECT_EQ(configuration.authRefreshPath, "renew");
}

TEST(DesktopAuthConfiguration, BaseAddressesThatWouldSendTokensInClearAreRefused) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"https://auth.example.test", true},
      {"https://auth.example.test:8443/base/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.2.3.4", true},
      {"http://localhost:9000/x", true},
      {"http://[::1]:9000", true},
      {"http://example.test", false},
      {"http://127.0.0.1.example.test", false},
      {"http://10.0.0.1", false},
      {"HTTP://example.test", false},
      {"/functions/v1", false},
      {"example.test/functions/v1", false},
      {"file:///tmp/service", false},
      {"ftp://example.test", false},
      {"https://", false},
      {"not a url", false},
      {"http://user:secret@example.test", false},
  };
  for (const auto& [value, accepted] : cases) {
    LogCapture log;
    const auto configuration =
        makeDesktopAuthConfiguration(BundleInfo(Keys{{"OTDesktopWebBaseURL", value}, {"OTDesktopAPIBaseURL", value}}));
    if (accepted) {
      EXPECT_EQ(configuration.webBaseURL, QUrl(value)) << value;
      EXPECT_EQ(configuration.apiBaseURL, QUrl(value)) << value;
      EXPECT_TRUE(log.entries().empty()) << value;
    } else {
      EXPECT_EQ(configuration.webBaseURL, defaultDesktopWebBaseURL()) << value;
      EXPECT_EQ(configuration.apiBaseURL, defaultDesktopAPIBaseURL()) << value;
      EXPECT_TRUE(log.contains("OTDesktopWebBaseURL")) << value;
      EXPECT_TRUE(log.contains("OTDesktopAPIBaseURL")) << value;
      EXPECT_FALSE(log.contains("secret")) << value;
    }
  }
}

TEST(DesktopAuthConfiguration, JoiningPutsExactlyOneSlashBetweenBaseAndPath) {
  struct Case {
    const char* base;
    const char* path;
    const char* joined;
  };
  const Case cases[] = {
      {"https://api.example.test/functions/v1", "desktop-upload", "https://api.example.test/functions/v1/desktop-upload"},
      {"https://api.example.test/functions/v1/", "desktop-upload", "https://api.example.test/functions/v1/desktop-upload"},
      {"https://api.example.test/functions/v1//", "/desktop-upload/", "https://api.example.test/functions/v1/desktop-upload"},
      {"https://web.example.test", "/desktop/login", "https://web.example.test/desktop/login"},
      {"https://web.example.test/", "desktop/login/", "https://web.example.test/desktop/login"},
      {"https://web.example.test", "a b/c?d#e%", "https://web.example.test/a%20b/c%3Fd%23e%25"},
      {"https://web.example.test/x", "///", "https://web.example.test/x"},
  };
  for (const auto& [base, path, joined] : cases)
    EXPECT_EQ(text(joinWebServiceURL(QUrl(base), path)), joined) << base << " + " << path;
}

TEST(DesktopAuthConfiguration, TheLoginAddressCarriesOnlyItsFiveItems) {
  const auto configuration = makeDesktopAuthConfiguration(
      BundleInfo(Keys{{"OTDesktopWebBaseURL", "https://web.example.test/base?tracking=1"}}));
  const QUrl login = configuration.makeLoginURL("st&ate=1+2", "chal/lenge:");
  EXPECT_EQ(login.path(), "/base/desktop/login");
  EXPECT_EQ(login.query(QUrl::FullyEncoded).toStdString(),
            "client=orvale-tamrik-macos&state=st%26ate%3D1%2B2&code_challenge=chal/lenge:"
            "&code_challenge_method=S256&redirect_uri=orvale-tamrik://auth/callback");
  const QUrlQuery query(login);
  ASSERT_EQ(query.queryItems().size(), 5);
  EXPECT_EQ(query.queryItems(QUrl::FullyDecoded)[1].second.toStdString(), "st&ate=1+2");
}

}  // namespace
}  // namespace ot
