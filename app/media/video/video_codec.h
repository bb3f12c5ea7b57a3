#pragma once
// A video's codec in a person's words, and how much of the damage in its data its decoder tells.
// Where the decoder gives no sign, a damaged frame decodes as if it were good: nothing the reader
// does afterwards can tell it from the file's own picture.
#include <optional>
#include <string>
#include <string_view>

namespace ot {

enum class VideoDamageSigns {
  told,    // the decoder flags or reports damaged data (but for rare damage it reads on through)
  partly,  // it tells some damage and decodes other damage without a sign
  none,    // it decodes damaged data without a sign
};

struct VideoCodec {
  std::string name;  // "H.264", "HEVC", "VP9", ...
  VideoDamageSigns damageSigns = VideoDamageSigns::told;
  bool operator==(const VideoCodec&) const = default;
};

// The protocol's words for the signs ("told", "partly", "none"), and back.
std::string_view damageSignsWord(VideoDamageSigns signs);
std::optional<VideoDamageSigns> damageSignsFromWord(std::string_view word);

// What the inspector shows beside "Damage" of what would become of a damaged frame, in a person's
// words: "Would be found and skipped" (the decoder tells it), "Some may slip through" (it tells
// some) or "Would go unnoticed" (it tells none, and the frame would be taken as good). It says
// what the codec allows, of any clip: nothing in it tells that damage was found.
std::string damageDetectionText(VideoDamageSigns signs);

}  // namespace ot
