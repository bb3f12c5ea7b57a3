/*
 * Maps damage signs to protocol words and display text by switch, and reads a word back by
 * comparing it with each sign's own.
 */
#include "app/media/video/video_codec.h"

namespace ot {

std::string_view damageSignsWord(VideoDamageSigns signs) {
  switch (signs) {
    case VideoDamageSigns::told: return "told";
    case VideoDamageSigns::partly: return "partly";
    case VideoDamageSigns::none: return "none";
  }
  return "told";
}

std::optional<VideoDamageSigns> damageSignsFromWord(std::string_view word) {
  // A sign added to the enum must join this list too, or its word gives nothing here.
  for (const auto signs : {VideoDamageSigns::told, VideoDamageSigns::partly, VideoDamageSigns::none})
    if (damageSignsWord(signs) == word) return signs;
  return std::nullopt;
}

std::string damageDetectionText(VideoDamageSigns signs) {
  switch (signs) {
    case VideoDamageSigns::told: return "Would be found and skipped";
    case VideoDamageSigns::partly: return "Some may slip through";
    case VideoDamageSigns::none: return "Would go unnoticed";
  }
  // Reached only by a value outside the named signs.
  return "Some may slip through";
}

}  // namespace ot
