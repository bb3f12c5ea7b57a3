#pragma once
// The PKCE values of one browser sign-in (RFC 7636, method S256): a fresh code verifier and
// state of 32 random bytes each, and the challenge derived from the verifier, all as base64url
// text of 43 characters. Nothing stores them: they live in the attempt that made them.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ot {

class DesktopWebAuthenticatorError : public std::runtime_error {
 public:
  enum class Kind { randomGenerationFailed, authenticationAlreadyInProgress, cancelled, couldNotStart, timedOut };
  static DesktopWebAuthenticatorError randomGenerationFailed(std::int32_t status);
  static DesktopWebAuthenticatorError authenticationAlreadyInProgress();
  static DesktopWebAuthenticatorError cancelled();
  static DesktopWebAuthenticatorError couldNotStart();
  static DesktopWebAuthenticatorError timedOut();

  Kind kind() const { return kind_; }
  std::int32_t status() const { return status_; }  // of the random generator

 private:
  DesktopWebAuthenticatorError(Kind kind, std::int32_t status, const std::string& message)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

// Fills the bytes from a secure random generator and returns 0, or returns the generator's
// non-zero status and leaves the bytes unspecified.
using SecureRandomSource = std::function<std::int32_t(std::span<unsigned char>)>;

// The system's generator (libsodium; its status is -1 when it cannot be initialised).
SecureRandomSource systemSecureRandom();

// `count` bytes from `random`; raises randomGenerationFailed with the source's status.
std::vector<unsigned char> makePKCEVerifier(std::size_t count, const SecureRandomSource& random = systemSecureRandom());

struct DesktopPKCEChallenge {
  std::string state;
  std::string codeVerifier;
  std::string codeChallenge;
};

// Draws the verifier's bytes first and the state's second (a failing first draw is not
// followed by a second); the challenge is base64url(SHA-256(verifier text)).
DesktopPKCEChallenge pkceChallenge(const SecureRandomSource& random = systemSecureRandom());

// The S256 challenge of a verifier text.
std::string pkceS256Challenge(std::string_view codeVerifier);

// Standard Base64 with "+" -> "-", "/" -> "_" and no "=" padding.
std::string base64url(std::span<const unsigned char> bytes);

}  // namespace ot
