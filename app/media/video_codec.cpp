/*
 * Converts damage signs to a word and back, and to a codec's description; the reverse lookup
 * compares against the forward one, so each word is spelled once.
 */
#include "app/media/video_codec.h"

namespace ot {

std::string_view damageSignsWord(VideoDamageSigns signs) {
  switch (signs) {
    case VideoDamageSigns::told: return "told";
    case VideoDamageSigns::partly: return "partly";
    case VideoDamageSigns::none: return "none";
  }
  // Reached only when the value matches no case above; it then reads as told.
  return "told";
}

std::optional<VideoDamageSigns> damageSignsFromWord(std::string_view word) {
  // A new enumerator must be listed here too, or its word comes back as nullopt.
  for (const auto signs : {VideoDamageSigns::told, VideoDamageSigns::partly, VideoDamageSigns::none})
    if (damageSignsWord(signs) == word) return signs;
  return std::nullopt;
}

std::string videoCodecText(const VideoCodec& codec) {
  switch (codec.damageSigns) {
    case VideoDamageSigns::told: return codec.name;
    case VideoDamageSigns::partly: return codec.name + " (some damage in its data cannot be told)";
    case VideoDamageSigns::none: return codec.name + " (damage in its data cannot be told)";
  }
  return codec.name;
}

}  // namespace ot
