// Issue previews of a capture source: locations, context windows, diagnoses, and the motion
// preview's stack rules.

#include <gtest/gtest.h>

#include "app/common/ascii_text.h"
#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_texts.h"

namespace ot {
namespace {

using Report = ReconstructionDiagnosticReport;
using Item = Report::Item;
using State = DiagnosticItemState;

// With `thumbnail` false the item can be a focus but never a neighbour in a context window, which
// takes only items with a picture.
Item item(std::string id, std::int64_t order, State state = State::weak, bool thumbnail = true) {
  Item value{.id = std::move(id), .originalOrder = order, .state = state};
  if (thumbnail) value.thumbnailRelativePath = "Reconstruction/GLOMAP/images/" + value.id + ".jpg";
  value.explanation = std::string(stateText(state));
  return value;
}

// Lets a test compare a window by its orders alone, including their sequence.
std::vector<std::int64_t> ordersOf(const std::vector<Item>& items) {
  std::vector<std::int64_t> orders;
  for (const auto& value : items) orders.push_back(value.originalOrder);
  return orders;
}

// Seconds are rounded before they are split into minutes, so 59.5 becomes "1:00" and not "0:60".
// Minutes run on past an hour: 3725 s is 62 * 60 + 5, "62:05".
TEST(DiagnosticIssueTexts, TimeAndLocationTexts) {
  const std::pair<double, const char*> times[] = {{65.4, "1:05"}, {0.4, "0:00"},  {3725, "62:05"},
                                                  {-3, "0:00"},   {59.5, "1:00"}, {12.0, "0:12"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(diagnosticTimeText(seconds), text) << seconds;
  // Infinity and NaN have no whole number of seconds and, like a negative time, read as the start.
  EXPECT_EQ(diagnosticTimeText(std::numeric_limits<double>::infinity()), "0:00");
  EXPECT_EQ(diagnosticTimeText(std::nan("")), "0:00");

  Report::Span span{.startOrder = 3, .endOrder = 3};
  // Orders count from 0 and photos from 1, so order 3 is photo 4.
  EXPECT_EQ(spanLocationText(span), "Photo 4");
  span.endOrder = 8;
  EXPECT_EQ(spanLocationText(span), "Photos 4\u20139");
  span.startTimestampSeconds = 12.0;
  EXPECT_EQ(spanLocationText(span), "Photos 4\u20139");  // one timestamp alone uses the orders
  span.endTimestampSeconds = 31.2;
  EXPECT_EQ(spanLocationText(span), "0:12\u20130:31");
  span.startTimestampSeconds = span.endTimestampSeconds = 65.4;
  // Two ends with the same time give one time instead of a range.
  EXPECT_EQ(spanLocationText(span), "1:05");

  // The last orders a report can hold are numbered without overflowing.
  constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
  // The greatest 64-bit signed order plus one no longer fits that type, so the photo number has to
  // be formed without signed addition.
  span = Report::Span{.startOrder = last - 1, .endOrder = last};
  EXPECT_EQ(spanLocationText(span), "Photos 9223372036854775807\u20139223372036854775808");
  span.startOrder = last;
  EXPECT_EQ(spanLocationText(span), "Photo 9223372036854775808");

  EXPECT_EQ(placeCountText(1), "1 place");
  EXPECT_EQ(placeCountText(2), "2 places");
}

// A window is the item nearest to the focus with up to two neighbours on each side, cut off at the
// ends of the list.
TEST(DiagnosticContextWindow, WorkedExamples) {
  std::vector<Item> items;
  for (int order : {0, 2, 4, 6, 8, 10, 12}) items.push_back(item("c" + std::to_string(order), order));
  // Order 5 has no thumbnail and must not count. If it did, the window for focus 7 would be 4, 5,
  // 6, 8, 10 instead of 2, 4, 6, 8, 10.
  items.push_back(item("plain", 5, State::weak, false));
  const DiagnosticContextWindow windows(items);
  struct Case {
    std::vector<std::int64_t> focus;
    std::vector<std::int64_t> window;
  };
  // Focus 7 lies midway between 6 and 8 and takes the earlier, 6, hence 2 to 10. Orders outside
  // the list, 100 and -5, settle on its last and first item. In the last case an anchor on 10 or
  // 11 would bring 6 into the window as well.
  const Case cases[] = {
      {{7}, {2, 4, 6, 8, 10}},
      {{1}, {0, 2, 4}},
      {{12}, {8, 10, 12}},
      {{100}, {8, 10, 12}},
      {{-5}, {0, 2, 4}},
      {{10, 11, 12, 13}, {8, 10, 12}},  // anchored on order 12
  };
  for (const auto& c : cases) {
    std::vector<Item> focusItems;
    for (const auto order : c.focus) focusItems.push_back(item("f", order));
    std::vector<const Item*> focus;
    // The addresses are taken only once `focusItems` is complete, because a growing vector can
    // move its elements.
    for (const auto& value : focusItems) focus.push_back(&value);
    EXPECT_EQ(ordersOf(windows.window(focus)), c.window) << c.focus.front();
  }
  // Equal orders: the earlier of them is the nearest.
  std::vector<Item> twins = {item("a", 0), item("b", 4), item("c", 4), item("d", 9)};
  const DiagnosticContextWindow twinWindows(twins);
  const Item focus = item("f", 6);
  const auto window = twinWindows.window({&focus});
  ASSERT_EQ(window.size(), 4u);
  EXPECT_EQ(window[0].id, "a");
  // Without thumbnails the window is the focus itself.
  const std::vector<Item> bare = {item("x", 1, State::weak, false)};
  const DiagnosticContextWindow none(bare);
  // The same item given twice comes back twice: the fallback does not remove duplicates.
  EXPECT_EQ(none.window({&bare[0], &bare[0]}).size(), 2u);
}

// The rule as first written: plain substrings. Used to show the word-start rule agrees on every
// text the builder writes.
std::string substringDiagnosisTitle(const std::vector<const Item*>& focus) {
  std::string text;
  bool omitted = false;
  for (const Item* value : focus) {
    // The space after each text keeps a keyword from forming across the end of one and the start
    // of the next.
    for (const auto& line : value->evidence) text += line + " ";
    text += value->explanation + " ";
    omitted = omitted || value->state == State::omitted;
  }
  // The keywords are written in lower case, so the text has to be lowered before the search.
  text = asciiLowercased(text);
  // The order of the rules is their priority: the first rule with a keyword anywhere in the text
  // wins, wherever that stands in the evidence.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rules = {
      {{"wrong place", "pose"}, "The view changes too suddenly"},
      {{"connect well", "weak connection", "overlap"}, "Not enough overlap with nearby photos"},
      {{"too little clear detail", "small part", "few nearby photos"}, "Not enough clear detail"},
      {{"blurry", "focus"}, "The image is not sharp enough"},
      {{"dark", "bright", "exposure"}, "Important detail is hidden"}};
  for (const auto& [keywords, title] : rules)
    for (const auto& keyword : keywords)
      if (text.find(keyword) != std::string::npos) return title;
  // The state decides only when no keyword is found, and one omitted item in the focus is enough.
  return omitted ? "The connection breaks here" : "This view is hard to place";
}

// Runs both rules over the texts that the tables can give, so a reworded sentence that makes them
// differ fails here with that sentence in the message.
TEST(DiagnosticDiagnosis, EveryBuilderTextGivesTheSameDiagnosisAsSubstrings) {
  std::vector<std::string> texts;
  // "OTHER" is no known code and brings in the sentence for unknown ones.
  for (const char* code : {"BLURRY", "LOW_TEXTURE", "NEAR_DUPLICATE", "CLIPPED_EXPOSURE", "OVER_BUDGET",
                           "LOWER_QUALITY_IN_SEGMENT", "EXPLICITLY_EXCLUDED", "OTHER"})
    texts.emplace_back(selectionReasonText(code));
  for (const auto code : allReasonCodes()) texts.emplace_back(healthReasonText(code));
  for (const auto state : allCases<DiagnosticItemState>()) texts.emplace_back(stateText(state));
  // All four scores are set and all four reasons passed, so that a measured sentence can appear
  // for each.
  ReconstructionInputQualitySignals signals{.sharpnessScore = 0.5, .textureScore = 0.5, .exposureScore = 0.5,
                                            .duplicateScore = 0.5};
  for (auto& text : measuredEvidenceTexts(signals, {"BLURRY", "LOW_TEXTURE", "CLIPPED_EXPOSURE", "NEAR_DUPLICATE"}))
    texts.push_back(text);
  // Two states are enough here, as the fallback title only asks whether an item is omitted.
  for (const auto state : {State::weak, State::omitted}) {
    for (const auto& text : texts) {
      // `item` fills the explanation with the state's sentence, so each text is judged together
      // with that sentence.
      Item value = item("x", 0, state);
      value.evidence = {text};
      EXPECT_EQ(diagnoseIssue({&value}).title, substringDiagnosisTitle({&value})) << text;
    }
  }
}

TEST(DiagnosticDiagnosis, RulesInOrderWithWordStarts) {
  const auto titleFor = [](std::vector<std::string> evidence, State state = State::weak) {
    Item value = item("x", 0, state);
    value.evidence = std::move(evidence);
    // The explanation is the first evidence text or else the state's sentence, the same rule as
    // `stateExplanation`.
    value.explanation = value.evidence.empty() ? std::string(stateText(state)) : value.evidence.front();
    return diagnoseIssue({&value}).title;
  };
  // Both the sharpness rule and the exposure rule match; sharpness comes first in the list.
  EXPECT_EQ(titleFor({"This photo looks blurry.", "Too dark here."}), "The image is not sharp enough");
  EXPECT_EQ(titleFor({"Few Nearby Photos share it."}), "Not enough clear detail");
  // The overlap rule stands before the detail rule, so it wins although its words come second in
  // the evidence.
  EXPECT_EQ(titleFor({"Few nearby photos", "Weak connection"}), "Not enough overlap with nearby photos");
  // Changed from plain substrings: a keyword inside a longer word is no match.
  EXPECT_EQ(titleFor({"The frame is overexposed."}), "This view is hard to place");
  // "focus" is inside "unfocused" but does not begin the word; plain substrings would have
  // answered "The image is not sharp enough".
  EXPECT_EQ(titleFor({"The frame is unfocused."}), "This view is hard to place");
  // The hyphen ends the word, so "pose" still matches, and the capital does not matter.
  EXPECT_EQ(titleFor({"Pose-jump near here."}), "The view changes too suddenly");
  // Without evidence only the state's sentence is searched. It holds no keyword, so the state
  // picks the title.
  EXPECT_EQ(titleFor({}, State::omitted), "The connection breaks here");
  EXPECT_EQ(titleFor({}, State::weak), "This view is hard to place");
}

// A source with usable spans gives one preview per span. Otherwise each item that needs a look
// gets its own.
TEST(DiagnosticIssuePreviews, SpanPreviewsOrItemFallback) {
  Report::Source source;
  source.items = {item("a", 0, State::coherent), item("b", 1), item("c", 2), item("d", 3, State::excluded)};
  source.items[2].timestampSeconds = 3725;
  // "b" is named twice and "ghost" matches no item: the focus must hold "b" once and leave "ghost"
  // out.
  source.spans = {{.id = "weak-b-c", .startOrder = 1, .endOrder = 2, .itemIDs = {"b", "c", "b", "ghost"}}};
  auto previews = issuePreviews(source);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].id, "weak-b-c");
  // The span has no times of its own, so its orders 1 and 2 are used, although item "c" has a
  // timestamp.
  EXPECT_EQ(previews[0].location, "Photos 2\u20133");
  EXPECT_EQ(previews[0].focusItemIDs, (std::set<std::string>{"b", "c"}));
  // The neighbours come from the whole source, so the coherent and the excluded photo appear
  // around the focus too.
  EXPECT_EQ(ordersOf(previews[0].contextItems), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(issueCardAccessibilityLabel(previews[0]), "Photos 2\u20133. This view is hard to place");
  EXPECT_EQ(issueCardAccessibilityValue(previews[0]),
            previews[0].diagnosis.explanation + " Try this: " + previews[0].diagnosis.action);

  // A span left without any known item counts as no span, and the fallback takes over. The
  // coherent "a" gets no preview.
  source.spans[0].itemIDs = {"ghost"};
  previews = issuePreviews(source);
  ASSERT_EQ(previews.size(), 3u);  // b, c, d
  EXPECT_EQ(previews[0].location, "Photo 2");
  // In the fallback an item's own timestamp gives the location: 3725 s reads "62:05".
  EXPECT_EQ(previews[1].location, "62:05");
  EXPECT_EQ(previews[2].id, "d");
}

// Files left out while the run prepared its images: no place of the capture (no preview, no
// "hard to place", no other photo's picture), each told by its name and staging's reason, and
// the photo numbers of the places count the pictures only.
TEST(DiagnosticIssuePreviews, FilesLeftOutInStagingAreToldApart) {
  Report::Source source;
  // `leftOutReason` is what sets this file apart. An unreadable item without one would not be
  // listed by its name and reason.
  Item tiff = item("tiff", 0, State::unreadable, false);
  tiff.displayName = "cmyk1bit-tiled.tif";
  tiff.leftOutReason = "it is damaged or not a picture";
  Item copy = item("copy", 2, State::unreadable, false);
  copy.displayName = "big.jpg";
  copy.leftOutReason = "it could not be copied into the run's folder (No space left on device)";
  source.items = {tiff, item("a", 1, State::coherent), copy, item("b", 3, State::coherent), item("c", 4)};
  // Only left-out files and a weak photo without a span: the photo's card, numbered among the
  // pictures (the third picture, though the fifth file).
  auto previews = issuePreviews(source);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].id, "c");
  EXPECT_EQ(previews[0].location, "Photo 3");
  // A span is numbered the same way.
  source.spans = {{.id = "weak-c-c", .startOrder = 4, .endOrder = 4, .itemIDs = {"c"}}};
  previews = issuePreviews(source);
  ASSERT_EQ(previews.size(), 1u);
  // Order 4 alone would read "Photo 5"; the two left-out files before it are taken off.
  EXPECT_EQ(previews[0].location, "Photo 3");
  // Nothing but left-out files: no place at all.
  source.spans.clear();
  // The weak photo was the last place to check, so now only left-out files could give a preview,
  // and they must not.
  source.items[4].state = State::coherent;
  EXPECT_TRUE(issuePreviews(source).empty());

  const auto files = leftOutFiles(source);
  ASSERT_EQ(files.size(), 2u);
  // The shown reason starts with a capital, while the advice is looked up with staging's own
  // lower-case text.
  EXPECT_EQ(files[0], (DiagnosticLeftOutFile{.id = "tiff",
                                             .name = "cmyk1bit-tiled.tif",
                                             .reason = "It is damaged or not a picture",
                                             .action = leftOutFileAction("it is damaged or not a picture"),
                                             .explanation = "Orvale Tamrik left this file out while it prepared the "
                                                            "photos, so it is not part of the scene."}));
  // Only the first letter changes; the system's message in brackets stays as it was.
  EXPECT_EQ(files[1].reason, "It could not be copied into the run's folder (No space left on device)");
  EXPECT_EQ(leftOutFileAccessibilityLabel(files[0]), "Left out cmyk1bit-tiled.tif. It is damaged or not a picture");
  // What to try fits the reason: the file itself, or the project's disk; never a capture advice.
  EXPECT_EQ(files[0].action.find("Capture"), std::string::npos);
  EXPECT_NE(files[0].action.find("another app"), std::string::npos);
  EXPECT_NE(files[1].action.find("disk"), std::string::npos);
  // Failed copies and failed writes share the disk advice, whatever system message follows in
  // brackets.
  EXPECT_EQ(leftOutFileAction("it could not be written as a JPEG for the reconstruction (Input/output error)"),
            files[1].action);
  for (const char* reason : {"the file is empty", "it is too large to read", "it is not a regular file"})
    EXPECT_EQ(leftOutFileAction(reason), files[0].action) << reason;

  // A count of zero drops its part of the sentence, and two zeros give an empty text.
  const std::tuple<std::size_t, std::size_t, const char*> counts[] = {
      {0, 0, ""}, {1, 0, "1 place"}, {3, 0, "3 places"}, {0, 1, "1 file left out"}, {2, 5, "2 places, 5 files left out"}};
  for (const auto& [places, left, text] : counts) EXPECT_EQ(reportCountText(places, left), text) << places << " " << left;
}

// Each pair is a photo's index and its depth, listed from the back to the front, so the current
// photo comes last with depth 0.
TEST(DiagnosticMotion, StackAndStepping) {
  using Stack = std::vector<std::pair<int, int>>;
  EXPECT_EQ(motionStack(0, 0), Stack{});
  EXPECT_EQ(motionStack(1, 0), (Stack{{0, 0}}));
  // With two photos there are only two layers: no photo appears twice to fill a third.
  EXPECT_EQ(motionStack(2, 1), (Stack{{0, 1}, {1, 0}}));
  EXPECT_EQ(motionStack(5, 3), (Stack{{0, 2}, {4, 1}, {3, 0}}));  // fourth in front, fifth then first behind
  // Steps wrap round at both ends: 4 + 1 of 5 is 0, and 0 - 1 is 4. A single photo stays where it
  // is.
  EXPECT_EQ(motionStep(4, 1, 5), 0);
  EXPECT_EQ(motionStep(0, -1, 5), 4);
  EXPECT_EQ(motionStep(0, 1, 1), 0);
  // The index counts from 0 and the spoken position from 1, so index 2 is "3 of 7".
  EXPECT_EQ(motionAccessibilityValue(2, 7, false), "Nearby photo, 3 of 7");
  EXPECT_EQ(motionAccessibilityValue(0, 2, true), "Photo to check, 1 of 2");
  // A total of 0 has no position to speak, so it is told as loading.
  EXPECT_EQ(motionAccessibilityValue(0, 0, false), "Loading");
}

// A stored path is joined to the project only if it is relative and made of plain, non-empty
// components.
TEST(DiagnosticMotion, PhotoFilesStayInsideTheProject) {
  using namespace std::string_literals;
  const std::filesystem::path project = "/p";
  EXPECT_EQ(motionPhotoFile(project, "Media/Frames/a.jpg"), std::filesystem::path("/p/Media/Frames/a.jpg"));
  // The `s` suffix matters for "a\0b": as a plain character pointer it would end at the zero byte
  // and arrive as the acceptable path "a". "a/../b.jpg" is refused although it would resolve
  // inside the project, since the test is on the components.
  for (const auto& bad : {"/abs.jpg"s, "a//b.jpg"s, "a/"s, "./a.jpg"s, "a/../b.jpg"s, ""s, "a\0b"s})
    EXPECT_FALSE(motionPhotoFile(project, bad)) << bad;
  EXPECT_FALSE(motionPhotoFile(project, std::nullopt));
}

}  // namespace
}  // namespace ot
