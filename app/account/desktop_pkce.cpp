/*
 * Makes the random values of one browser sign-in and the errors such a sign-in can raise.
 * pkceChallenge draws bytes twice through makePKCEVerifier, turns both into text with base64url
 * and hashes the verifier's text with pkceS256Challenge. A generator failure is thrown as a
 * DesktopWebAuthenticatorError, so a caller gets either a complete set of values or none.
 */
#include "app/account/desktop_pkce.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>

namespace ot {

DesktopWebAuthenticatorError DesktopWebAuthenticatorError::randomGenerationFailed(std::int32_t status) {
  // The generator's status is its own code, not an errno value, so it has no system message.
  return {Kind::randomGenerationFailed, status, "Could not generate secure sign-in randomness."};
}
DesktopWebAuthenticatorError DesktopWebAuthenticatorError::authenticationAlreadyInProgress() {
  return {Kind::authenticationAlreadyInProgress, 0, "A browser sign-in is already in progress."};
}
DesktopWebAuthenticatorError DesktopWebAuthenticatorError::cancelled() {
  return {Kind::cancelled, 0, "Sign in was cancelled."};
}
DesktopWebAuthenticatorError DesktopWebAuthenticatorError::couldNotStart() {
  return {Kind::couldNotStart, 0, "Could not open the browser sign-in session."};
}
DesktopWebAuthenticatorError DesktopWebAuthenticatorError::timedOut() {
  return {Kind::timedOut, 0, "Browser sign-in timed out. Try again when you are ready to continue."};
}

SecureRandomSource systemSecureRandom() {
  return [](std::span<unsigned char> bytes) -> std::int32_t {
    // The static local runs sodium_init at the first draw and keeps its result, so after a failure
    // each later draw returns -1 as well.
    static const int initialised = sodium_init();  // 0 first time, 1 when already done, -1 failure
    if (initialised < 0) return -1;
    randombytes_buf(bytes.data(), bytes.size());
    return 0;
  };
}

std::vector<unsigned char> makePKCEVerifier(std::size_t count, const SecureRandomSource& random) {
  std::vector<unsigned char> bytes(count, 0);
  if (const std::int32_t status = random(bytes); status != 0) {
    // A failing source may have written some of the bytes already; they are wiped before the throw
    // releases the vector.
    sodium_memzero(bytes.data(), bytes.size());
    throw DesktopWebAuthenticatorError::randomGenerationFailed(status);
  }
  return bytes;
}

std::string base64url(std::span<const unsigned char> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the closing NUL that libsodium writes: 32 bytes need a buffer of 44
  // characters, cut here to 43.
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string pkceS256Challenge(std::string_view codeVerifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(codeVerifier.data()), codeVerifier.size(), digest);
  return base64url(digest);
}

DesktopPKCEChallenge pkceChallenge(const SecureRandomSource& random) {
  auto verifierBytes = makePKCEVerifier(32, random);
  auto stateBytes = makePKCEVerifier(32, random);
  DesktopPKCEChallenge challenge;
  challenge.codeVerifier = base64url(verifierBytes);
  // The hash covers the verifier's 43 characters, not its 32 raw bytes, because the text is what
  // the server receives and hashes.
  challenge.codeChallenge = pkceS256Challenge(challenge.codeVerifier);
  challenge.state = base64url(stateBytes);
  sodium_memzero(verifierBytes.data(), verifierBytes.size());
  sodium_memzero(stateBytes.data(), stateBytes.size());
  return challenge;
}

}  // namespace ot
