#include "app/ui/diagnostics/diagnostic_report.h"

#include <tuple>
#include <type_traits>

namespace ot {
namespace {

using Report = ReconstructionDiagnosticReport;

template <typename Record, typename Value>
struct Field {
  std::string_view key;
  Value Record::*member;
};

// Each record's JSON form, declared once as the list of its fields in declaration order.
template <typename Record>
struct Fields;

template <>
struct Fields<Report::Overview> {
  using R = Report::Overview;
  static constexpr std::tuple list{Field{"requestedInputCount", &R::requestedInputCount},
                                   Field{"eligibleInputCount", &R::eligibleInputCount},
                                   Field{"coherentInputCount", &R::coherentInputCount},
                                   Field{"weakInputCount", &R::weakInputCount},
                                   Field{"omittedInputCount", &R::omittedInputCount},
                                   Field{"rejectedInputCount", &R::rejectedInputCount},
                                   Field{"excludedInputCount", &R::excludedInputCount},
                                   Field{"unreadableInputCount", &R::unreadableInputCount},
                                   Field{"overallHealthScore", &R::overallHealthScore},
                                   Field{"sparsePointCount", &R::sparsePointCount}};
};

template <>
struct Fields<Report::Item> {
  using R = Report::Item;
  static constexpr std::tuple list{
      Field{"id", &R::id},
      Field{"sourceID", &R::sourceID},
      Field{"displayName", &R::displayName},
      Field{"originalOrder", &R::originalOrder},
      Field{"timestampSeconds", &R::timestampSeconds},
      Field{"state", &R::state},
      Field{"explanation", &R::explanation},
      Field{"evidence", &R::evidence},
      Field{"thumbnailRelativePath", &R::thumbnailRelativePath},
      Field{"sharpnessScore", &R::sharpnessScore},
      Field{"textureScore", &R::textureScore},
      Field{"exposureScore", &R::exposureScore},
      Field{"motionScore", &R::motionScore},
      Field{"duplicateScore", &R::duplicateScore},
      Field{"healthScore", &R::healthScore}};
};

template <>
struct Fields<Report::Span> {
  using R = Report::Span;
  static constexpr std::tuple list{Field{"id", &R::id},
                                   Field{"state", &R::state},
                                   Field{"startOrder", &R::startOrder},
                                   Field{"endOrder", &R::endOrder},
                                   Field{"startTimestampSeconds", &R::startTimestampSeconds},
                                   Field{"endTimestampSeconds", &R::endTimestampSeconds},
                                   Field{"itemCount", &R::itemCount},
                                   Field{"title", &R::title},
                                   Field{"detail", &R::detail},
                                   Field{"itemIDs", &R::itemIDs}};
};

template <>
struct Fields<Report::Source> {
  using R = Report::Source;
  static constexpr std::tuple list{Field{"id", &R::id},
                                   Field{"displayName", &R::displayName},
                                   Field{"kind", &R::kind},
                                   Field{"durationSeconds", &R::durationSeconds},
                                   Field{"eligibleInputCount", &R::eligibleInputCount},
                                   Field{"coherentInputCount", &R::coherentInputCount},
                                   Field{"weakInputCount", &R::weakInputCount},
                                   Field{"omittedInputCount", &R::omittedInputCount},
                                   Field{"rejectedInputCount", &R::rejectedInputCount},
                                   Field{"excludedInputCount", &R::excludedInputCount},
                                   Field{"unreadableInputCount", &R::unreadableInputCount},
                                   Field{"temporalCoverageRatio", &R::temporalCoverageRatio},
                                   Field{"longestMissingSpanRatio", &R::longestMissingSpanRatio},
                                   Field{"startCovered", &R::startCovered},
                                   Field{"endCovered", &R::endCovered},
                                   Field{"items", &R::items},
                                   Field{"spans", &R::spans}};
};

template <>
struct Fields<Report::Finding> {
  using R = Report::Finding;
  static constexpr std::tuple list{Field{"id", &R::id},           Field{"severity", &R::severity},
                                   Field{"title", &R::title},     Field{"detail", &R::detail},
                                   Field{"evidence", &R::evidence}, Field{"sourceIDs", &R::sourceIDs},
                                   Field{"itemIDs", &R::itemIDs}};
};

template <>
struct Fields<Report::ObservabilitySummary> {
  using R = Report::ObservabilitySummary;
  static constexpr std::tuple list{Field{"plannedPairCount", &R::plannedPairCount},
                                   Field{"matchedPairCount", &R::matchedPairCount},
                                   Field{"verifiedPairCount", &R::verifiedPairCount},
                                   Field{"pairYieldRatio", &R::pairYieldRatio},
                                   Field{"graphComponentCount", &R::graphComponentCount},
                                   Field{"bridgeCount", &R::bridgeCount},
                                   Field{"articulationImageCount", &R::articulationImageCount},
                                   Field{"unsupportedNonlocalPairCount", &R::unsupportedNonlocalPairCount},
                                   Field{"likelyFailureSurface", &R::likelyFailureSurface},
                                   Field{"totalWallTimeSeconds", &R::totalWallTimeSeconds},
                                   Field{"peakMemoryBytes", &R::peakMemoryBytes}};
};

template <>
struct Fields<Report> {
  using R = Report;
  static constexpr std::tuple list{Field{"schemaVersion", &R::schemaVersion},
                                   Field{"generatedAt", &R::generatedAt},
                                   Field{"reconstructionRunID", &R::reconstructionRunID},
                                   Field{"selectedCandidateID", &R::selectedCandidateID},
                                   Field{"sourceArtifactIdentifier", &R::sourceArtifactIdentifier},
                                   Field{"outcome", &R::outcome},
                                   Field{"fatalReason", &R::fatalReason},
                                   Field{"terminationReason", &R::terminationReason},
                                   Field{"title", &R::title},
                                   Field{"summary", &R::summary},
                                   Field{"recommendationTitle", &R::recommendationTitle},
                                   Field{"recommendation", &R::recommendation},
                                   Field{"nextStep", &R::nextStep},
                                   Field{"trainingAvailability", &R::trainingAvailability},
                                   Field{"overview", &R::overview},
                                   Field{"sources", &R::sources},
                                   Field{"findings", &R::findings},
                                   Field{"observability", &R::observability},
                                   Field{"isLegacy", &R::isLegacy}};
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
concept HasFields = requires { Fields<T>::list; };
template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

template <typename T>
Json encodeValue(const T& value);
template <typename T>
T decodeValueOf(const Json& value, std::string_view what);

template <typename R>
Json encodeRecord(const R& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        const auto put = [&](const auto& f) {
          const auto& value = record.*(f.member);
          using Value = std::remove_cvref_t<decltype(value)>;
          if constexpr (IsOptional<Value>::value) {
            if (value) object[std::string(f.key)] = encodeValue(*value);
          } else {
            object[std::string(f.key)] = encodeValue(value);
          }
        };
        (put(field), ...);
      },
      Fields<R>::list);
  return object;
}

template <typename R>
R decodeRecord(const Json& object, std::string_view what) {
  requireObject(object, what);
  R record;
  std::apply(
      [&](const auto&... field) {
        const auto take = [&](const auto& f) {
          auto& target = record.*(f.member);
          using Value = std::remove_cvref_t<decltype(target)>;
          const auto it = object.find(f.key);
          const std::string where = std::string(what) + " key \"" + std::string(f.key) + "\"";
          if constexpr (IsOptional<Value>::value) {
            if (it == object.end() || it->is_null()) return;
            target = decodeValueOf<typename Value::value_type>(*it, where);
          } else {
            if (it == object.end()) throw JsonError("missing " + where);
            target = decodeValueOf<Value>(*it, where);
          }
        };
        (take(field), ...);
      },
      Fields<R>::list);
  return record;
}

template <typename T>
Json encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, Timestamp>) {
    return formatIsoDate(value);
  } else if constexpr (std::is_same_v<T, ReconstructionFailureSurface>) {
    return std::string(failureSurfaceText(value));
  } else if constexpr (NamedEnum<T>) {
    return std::string(rawValue(value));
  } else if constexpr (HasFields<T>) {
    return encodeRecord(value);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& element : value) list.push_back(encodeValue(element));
    return list;
  } else {
    return Json(value);
  }
}

template <typename T>
T decodeValueOf(const Json& value, std::string_view what) {
  if constexpr (std::is_same_v<T, ReconstructionFailureSurface>) {
    const auto text = decodeValue<std::string>(value, what);
    const auto surface = failureSurfaceFromText(text);
    if (!surface) throw JsonError(std::string(what) + ": \"" + text + "\" is not a failure surface");
    return *surface;
  } else if constexpr (NamedEnum<T>) {
    return decodeEnum<T>(value, what);
  } else if constexpr (HasFields<T>) {
    return decodeRecord<T>(value, what);
  } else if constexpr (IsVector<T>::value) {
    requireArray(value, what);
    T list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(decodeValueOf<typename T::value_type>(element, what));
    return list;
  } else {
    return decodeValue<T>(value, what);
  }
}

}  // namespace

std::vector<Report::Item> Report::Source::issueItems() const {
  std::vector<Item> issues;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) issues.push_back(item);
  return issues;
}

bool Report::Source::hasDetails() const {
  if (!spans.empty()) return true;
  for (const Item& item : items)
    if (item.state != ItemState::coherent && item.state != ItemState::notSelected) return true;
  return false;
}

Report::ObservabilitySummary Report::ObservabilitySummary::from(const ReconstructionObservabilityReport& report) {
  return {.plannedPairCount = report.plannedPairCount,
          .matchedPairCount = report.matchedPairCount,
          .verifiedPairCount = report.verifiedPairCount,
          .pairYieldRatio = report.pairYieldRatio,
          .graphComponentCount = report.graph.componentCount,
          .bridgeCount = report.graph.bridgeCount,
          .articulationImageCount = static_cast<std::int64_t>(report.graph.articulationImageNames.size()),
          .unsupportedNonlocalPairCount = report.graph.unsupportedNonlocalPairCount,
          .likelyFailureSurface = report.localization.likelySurface,
          .totalWallTimeSeconds = report.resources.totalWallTimeSeconds,
          .peakMemoryBytes = report.resources.peakMemoryBytes};
}

Json Report::toJson() const { return encodeRecord(*this); }

Report Report::fromJson(const Json& json) { return decodeRecord<Report>(json, "diagnostic report"); }

}  // namespace ot
