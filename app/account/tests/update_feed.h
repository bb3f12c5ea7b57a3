#pragma once
// A signing key pair and an update feed on the stand-in service, for the update tests and the
// update window's screenshots.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/account/software_update.h"
#include "app/account/tests/web_service_stand_in.h"

namespace ot::testing {

inline std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

struct UpdateSigningKeys {
  UpdateSigningKeys() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(publicKey, secretKey);
  }
  std::string publicKeyBase64() const { return base64(publicKey, sizeof publicKey); }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// Publishes build `build` (display `display`) beside an old one, with an archive of some KB
// signed by `keys` (or a signature of other bytes when not `goodSignature`), its length
// declared `lengthError` bytes off.
inline void publishUpdate(standin::WebServiceStandIn& service, const UpdateSigningKeys& keys, const std::string& build,
                          const std::string& display, bool goodSignature, std::int64_t lengthError = 0) {
  const std::string archive = "archive of " + display + std::string(5000, 'x');
  unsigned char signature[crypto_sign_BYTES];
  std::string signed_ = archive;
  if (!goodSignature) signed_[0] = 'A';
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(),
                       keys.secretKey);
  service.setArchive("orvale-tamrik-" + display + ".deb", archive);
  service.setAppcast(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:ot=\"" + std::string(kUpdateFeedNamespace) +
      "\"><channel><title>Orvale Tamrik</title>"
      "<item><title>Old</title><ot:version>9</ot:version><ot:shortVersionString>0.9.0</ot:shortVersionString>"
      "<enclosure url=\"" + service.webBaseURL() + "/updates/old.deb\" length=\"3\" ot:edSignature=\"AAAA\"/></item>"
      "<item><title>New</title><ot:version>" + build + "</ot:version><ot:shortVersionString>" + display +
      "</ot:shortVersionString><enclosure url=\"" + service.webBaseURL() + "/updates/orvale-tamrik-" + display +
      ".deb\" length=\"" + std::to_string(static_cast<std::int64_t>(archive.size()) + lengthError) + "\" type=\"application/octet-stream\" ot:edSignature=\"" +
      base64(signature, sizeof signature) + "\"/></item></channel></rss>\n");
}

}  // namespace ot::testing
