/*
 * Turns report outcomes, photo states and reason codes into the sentences a user reads.
 * outcomeTexts() is the base table of title, summary, advice and training availability;
 * reportHeadTexts() starts from it and rewrites the title or summary when a normal result still
 * has remarks. The remaining functions cover single photos and issues, and build measured
 * percentages from the stored scores. The functions keep no state, so a result depends on the
 * arguments alone.
 */
#include "app/ui/diagnostics/diagnostic_texts.h"

#include <algorithm>
#include <cmath>

namespace ot {

// The checks run in order of precedence: a legacy result gets its own words even if a fatal reason
// or no outcome comes with it, and a fatal reason overrides whatever outcome is set. Only then is
// the outcome read, which is why it can be dereferenced without another check.
DiagnosticOutcomeTexts outcomeTexts(std::optional<ReconstructionOutcome> outcome,
                                    std::optional<ReconstructionFatalDecisionReason> fatalReason, bool isLegacy) {
  using A = DiagnosticTrainingAvailability;
  if (isLegacy)
    return {"Previous result", "You can keep using it. Rebuild for the newest photo check.",
            "Rebuild for a clearer check", "Rebuild the scene to confirm exactly which photos were used.",
            "You can still review or train this result.", A::automatic};
  // A decision without an outcome could not judge any candidate: the same words as a fatal one.
  if (fatalReason || !outcome)
    return {"We couldn\u2019t build the scene", "Orvale Tamrik couldn\u2019t make a usable scene from this capture.",
            "Try again", "Use clear photos and keep each area visible across several photos.",
            "Go back to Media, check the capture, then try again.", A::unavailable};
  // There is no default case, so compilers that check enum switches can point out a new outcome
  // that lacks texts. The empty result at the end is reached only by a value outside the enum.
  switch (*outcome) {
    case ReconstructionOutcome::normal:
      return {"Ready to continue", "Your capture was rebuilt successfully and no important gaps were found.",
              "Train your scene", "Everything important appears to be included.",
              "Click Next when you\u2019re ready.", A::automatic};
    case ReconstructionOutcome::usablePartial:
      return {"Some areas are missing",
              "You can continue, but the missing parts shown below will not appear in the final scene.",
              "Check the missing areas", "Capture these areas again if you need them in the final scene.",
              "Click Next when ready. Orvale Tamrik will ask you to confirm.", A::confirmationRequired};
    case ReconstructionOutcome::notRecommended:
      return {"Try another capture", "Too much of the capture is missing for a reliable result.",
              "Capture with more overlap",
              "Move slowly and keep each part of the scene visible across several photos.",
              "If you need to continue, choose Train Anyway on the Train screen.", A::overrideRequired};
    case ReconstructionOutcome::unsafe:
      return {"This result may be unreliable", "Parts of the scene may look warped, duplicated, or out of place.",
              "Capture again if possible", "Move slowly and keep nearby parts of the scene in view.",
              "If you still want to try it, choose Train Anyway on the Train screen.", A::overrideRequired};
  }
  return {};
}

DiagnosticOutcomeTexts importedDatasetTexts(bool filesLeftOut, bool photosToCheck) {
  // Photos to check outrank files left out in the recommendation. The summary looks at the files
  // separately, so with both flags set the advice speaks of photos while the summary still ends
  // with the sentence about files.
  const char* recommendation = photosToCheck  ? "Look over the photos below before you train this result."
                               : filesLeftOut ? "Look over the files listed below and the scene in 3D before you "
                                                "train this result."
                                              : "Look over the scene in 3D before you train this result.";
  return {"Imported reconstruction",
          std::string("This scene comes from the COLMAP dataset you imported: its cameras and points are used as they are.") +
              (filesLeftOut ? " The files listed below were left out of the import." : ""),
          "Check the imported scene", recommendation, "Click Next when you\u2019re ready.",
          DiagnosticTrainingAvailability::automatic};
}

bool normalOutcomeHasRemarks(std::optional<ReconstructionOutcome> outcome,
                             std::optional<ReconstructionFatalDecisionReason> fatalReason,
                             const NormalOutcomeRemarks& remarks) {
  // An optional without a value never equals normal, so a missing outcome gives false here, just
  // as a fatal reason does.
  return !fatalReason && outcome == ReconstructionOutcome::normal &&
         (remarks.photosNotPlaced > 0 || remarks.photosToCheck > 0 || remarks.filesLeftOut > 0);
}

// Changes only the title and summary. The recommendation and training availability stay those of
// the original outcome, so a normal result with remarks remains automatic.
DiagnosticOutcomeTexts reportHeadTexts(std::optional<ReconstructionOutcome> outcome,
                                       std::optional<ReconstructionFatalDecisionReason> fatalReason, bool isLegacy,
                                       const NormalOutcomeRemarks& remarks) {
  DiagnosticOutcomeTexts texts = outcomeTexts(outcome, fatalReason, isLegacy);
  if (isLegacy || !normalOutcomeHasRemarks(outcome, fatalReason, remarks)) return texts;
  // Photos that were not placed outrank the other remarks. With 2 not placed and 3 to check, the
  // head borrows the "Some areas are missing" title and summary, and the 3 are not mentioned in
  // it.
  if (remarks.photosNotPlaced > 0) {
    const DiagnosticOutcomeTexts partial = outcomeTexts(ReconstructionOutcome::usablePartial, std::nullopt, false);
    texts.title = partial.title;
    texts.summary = partial.summary;
    return texts;
  }
  // From here on the title stays "Ready to continue"; the summary is rebuilt as a fixed opening
  // plus one sentence for the remarks.
  texts.summary = "Your capture was rebuilt successfully. ";
  // At least one of the two counts is above zero at this point, because a remark exists and it is
  // not about unplaced photos. The final branch therefore means files left out and no photos to
  // check.
  if (remarks.photosToCheck > 0 && remarks.filesLeftOut > 0)
    texts.summary += "The photos shown below need a quick check, and the files listed below were left out.";
  else if (remarks.photosToCheck > 0)
    texts.summary += "The photos shown below need a quick check.";
  else
    texts.summary += "The files listed below were left out; everything else is in the scene.";
  return texts;
}

// The views point at string literals, so callers may keep them without copying.
std::string_view stateText(DiagnosticItemState state) {
  switch (state) {
    case DiagnosticItemState::coherent: return "This photo was used in the scene.";
    case DiagnosticItemState::weak: return "This photo may not line up with the rest of the capture.";
    case DiagnosticItemState::omitted: return "Orvale Tamrik could not connect this photo to the rest of the capture.";
    case DiagnosticItemState::notSelected: return "A clearer nearby photo was used instead.";
    case DiagnosticItemState::excluded: return "You removed this photo before the scene was built.";
    case DiagnosticItemState::unreadable: return "Orvale Tamrik couldn\u2019t open this photo.";
    case DiagnosticItemState::pending: return "This photo was not checked.";
  }
  return {};
}

// The first piece of evidence replaces the general sentence for the state, and later entries are
// not used. An empty list falls back to stateText().
std::string stateExplanation(DiagnosticItemState state, const std::vector<std::string>& evidence) {
  if (!evidence.empty()) return evidence.front();
  return std::string(stateText(state));
}

// Codes are matched exactly, including case. A code that is not listed still gets a general
// sentence, so a photo with an unfamiliar reason is never shown without words.
std::string_view selectionReasonText(std::string_view code) {
  if (code == "BLURRY") return "This photo looks blurry or out of focus.";
  if (code == "LOW_TEXTURE") return "This photo has too little clear detail.";
  if (code == "NEAR_DUPLICATE") return "A nearby photo looks almost the same.";
  if (code == "CLIPPED_EXPOSURE") return "This photo is too dark or too bright.";
  if (code == "OVER_BUDGET") return "A nearby photo was used instead.";
  if (code == "LOWER_QUALITY_IN_SEGMENT") return "A clearer photo from this part was used instead.";
  if (code == "EXPLICITLY_EXCLUDED") return "You removed this photo before the scene was built.";
  return "This photo needs a quick review.";
}

std::string_view healthReasonText(ReconstructionHealthReasonCode code) {
  using C = ReconstructionHealthReasonCode;
  // Takes an enum instead of a string, so there is no general fallback sentence as in
  // selectionReasonText(); a value outside the enum gives an empty view.
  switch (code) {
    case C::lowFeatureSupport: return "This photo has too little clear detail.";
    case C::highReprojectionError: return "This photo does not line up well with nearby photos.";
    case C::poorSpatialCoverage: return "Only a small part of this photo could be matched.";
    case C::weakGraphConnectivity: return "This photo does not connect well with nearby photos.";
    case C::fragileBridge: return "This part of the capture depends on one weak connection.";
    case C::poseJump: return "This part may be in the wrong place.";
    case C::localPoseInconsistency: return "Nearby photos may not line up.";
    case C::shortTracks: return "The same details appear in too few nearby photos.";
    case C::possibleBadRegistration: return "This photo may be in the wrong place.";
    case C::possibleRepeatedStructure: return "Similar-looking patterns may have been confused.";
    case C::lowParallaxOrDegenerateGeometry: return "The photos are too similar to clearly rebuild this area.";
  }
  return {};
}

std::string measuredPercentText(double score) {
  // Not finite cannot come from a stored record (JSON has no such numbers); it reads as 0%.
  if (!(score > 0)) return "0%";
  // Scores above 1 are capped before rounding to the nearest whole percent: 0.876 gives "88%", 1.4
  // gives "100%" and 0.004 gives "0%".
  const double percent = std::round(std::min(score, 1.0) * 100.0);
  return std::to_string(static_cast<long long>(percent)) + "%";
}

// Adds a measurement only where it backs up a reason the photo was given. The lines follow the
// order of the calls below, not that of selectionReasons, and a repeated reason yields one line.
std::vector<std::string> measuredEvidenceTexts(const std::optional<ReconstructionInputQualitySignals>& signals,
                                               const std::vector<std::string>& selectionReasons) {
  std::vector<std::string> texts;
  if (!signals) return texts;
  const auto has = [&](std::string_view code) {
    for (const auto& reason : selectionReasons)
      if (reason == code) return true;
    return false;
  };
  const auto add = [&](std::string_view code, const std::optional<double>& score, std::string_view prefix) {
    // Both the reason and its score are needed. With LOW_TEXTURE and BLURRY as reasons, a
    // sharpness of 0.25 and no texture score, the result is the single line "Measured sharpness:
    // 25%."
    if (has(code) && score) texts.push_back(std::string(prefix) + measuredPercentText(*score) + ".");
  };
  add("BLURRY", signals->sharpnessScore, "Measured sharpness: ");
  add("LOW_TEXTURE", signals->textureScore, "Measured texture: ");
  add("CLIPPED_EXPOSURE", signals->exposureScore, "Measured exposure quality: ");
  add("NEAR_DUPLICATE", signals->duplicateScore, "Measured similarity to a nearby frame: ");
  return texts;
}

// Related ids share one sentence, so two different issues can read the same. An id that is not
// listed gets the general sentence at the end, never an empty text.
std::string_view safetyIssueText(std::string_view issueID) {
  if (issueID == "POSE_JUMP" || issueID == "EXCESSIVE_POSE_JUMPS") return "Some parts may be in the wrong place.";
  if (issueID == "LOCAL_POSE_INCONSISTENCY") return "Nearby photos may not line up.";
  if (issueID == "POSSIBLE_BAD_REGISTRATION") return "At least one photo may be in the wrong place.";
  if (issueID == "WEAK_GRAPH_CONNECTIVITY" || issueID == "FRAGILE_BRIDGE")
    return "Some photos do not connect well with nearby photos.";
  return "Orvale Tamrik found a part that may be in the wrong place.";
}

}  // namespace ot
