/*
 * Turns an observability report into a plan that holds one kind of change to the pair graph: pairs
 * to add, verified edges to remove or images to leave out. The mode selects one helper, whose
 * result fills one list of the plan, and the reason codes record whether that helper found
 * anything. The helpers only read the report, and two of them work on a copy of its images sorted
 * by order. The finished plan converts to JSON and back, and is written to a folder as one file.
 */
#include "app/reconstruction/sfm-database/pair_graph_ablation.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/common/atomic_file.h"
#include "app/common/natural_compare.h"

namespace ot {
namespace {

// Sorts a copy, so the report keeps its own sequence. Images that share an order stay as the
// report lists them.
std::vector<ReconstructionImageGraphSupport> imagesInOrder(const ReconstructionObservabilityReport& report) {
  auto images = report.graph.images;
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  return images;
}

// Proposes extra pairs around images with little verified support. It groups weak images into
// runs, pairs up the images in a window one order wider than each run, ranks the pairs by score
// and keeps the best 48.
std::vector<ReconstructionImagePair> boundedGapRepair(const ReconstructionObservabilityReport& report) {
  const auto images = imagesInOrder(report);
  if (images.size() < 3) return {};
  // With one verified neighbour, 79 inliers make an image weak and 80 do not; with no neighbour
  // the inlier count is not looked at. The set leaves the orders ascending and unique, which the
  // grouping below relies on.
  std::set<std::int64_t> weakOrders;
  for (const auto& image : images)
    if (image.verifiedDegree == 0 || (image.verifiedDegree <= 1 && image.verifiedInlierCount < 80))
      weakOrders.insert(image.order);
  if (weakOrders.empty()) return {};

  // Weak orders at most 2 apart share a run, so one sound image between two weak ones does not
  // split it: 5, 7 and 10 give the runs {5, 7} and {10}.
  std::vector<std::vector<std::int64_t>> runs;
  for (const auto order : weakOrders) {
    if (!runs.empty() && order - runs.back().back() <= 2)
      runs.back().push_back(order);
    else
      runs.push_back({order});
  }
  std::map<std::int64_t, const ReconstructionImageGraphSupport*> byOrder;
  for (const auto& image : images) byOrder[image.order] = &image;
  const auto minimum = images.front().order;
  const auto maximum = images.back().order;

  struct Candidate {
    ReconstructionImagePair pair;
    std::string key;
  };
  std::vector<Candidate> candidates;
  for (const auto& run : runs) {
    const std::set<std::int64_t> members(run.begin(), run.end());
    const auto first = run.front(), last = run.back();
    // The window reaches one order past each end of the run but stays inside the sequence. A run
    // {5} in a longer sequence gives 4 to 6, and a run {0} at the start gives 0 to 1.
    const auto lo = std::max(first - 1, minimum), hi = std::min(last + 1, maximum);
    for (auto l = lo; l < hi; ++l)
      for (auto m = l + 1; m <= hi; ++m) {
        // Orders may have holes, so a position in the window need not belong to an image.
        if (!byOrder.contains(l) || !byOrder.contains(m)) continue;
        // A pair that touches a weak image starts at 2, one that spans the whole run at 1, and
        // both are divided by the order gap. For the run {5}, pairs 4-5 and 5-6 score 2 while 4-6
        // scores 0.5. Pairs of sound images that do not span the run are skipped.
        double base = 0;
        if (members.contains(l) || members.contains(m))
          base = 2;
        else if (l < first && m > last)
          base = 1;
        else
          continue;
        const auto& source = byOrder.at(l)->imageName;
        const auto& target = byOrder.at(m)->imageName;
        // The smaller name goes first, so the key is the same whichever image is the source. The
        // separator keeps names such as "ab" + "c" and "a" + "bc" apart.
        const auto& [small, large] = std::minmax(source, target);
        candidates.push_back({{.sourceName = source,
                               .targetName = target,
                               .kind = ReconstructionPairKind::weakRegionBridge,
                               .score = base / static_cast<double>(std::max<std::int64_t>(m - l, 1))},
                              small + '\x1f' + large});
      }
  }
  // Equal scores fall back to the key, so the cut to 48 does not depend on the sequence in which
  // candidates were found.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.pair.score != b.pair.score) return a.pair.score > b.pair.score;
    return a.key < b.key;
  });
  // Windows of different runs cannot overlap, because runs lie at least 3 orders apart (5 and 8
  // give 4 to 6 and 7 to 9). A key therefore repeats only when image names repeat.
  std::vector<ReconstructionImagePair> pairs;
  std::set<std::string> seen;
  for (const auto& candidate : candidates)
    if (seen.insert(candidate.key).second) pairs.push_back(candidate.pair);
  // The cut must come before the sort by name, while the pairs still stand best first.
  if (pairs.size() > 48) pairs.resize(48);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.sourceName != b.sourceName) return naturalLess(a.sourceName, b.sourceName);
    return naturalLess(a.targetName, b.targetName);
  });
  return pairs;
}

// Returns the edges to take out, not those to keep: edges the report lists as unsupported that
// span 32 orders or more and whose ends share no neighbour. The longest come first, then those
// with the fewest inliers.
std::vector<ReconstructionGraphEdgeEvidence> supportedLongRangeOnly(const ReconstructionObservabilityReport& report) {
  std::vector<ReconstructionGraphEdgeEvidence> edges;
  for (const auto& edge : report.graph.unsupportedNonlocalEdges)
    if (edge.orderGap >= 32 && edge.sharedNeighborCount == 0) edges.push_back(edge);
  std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
    if (a.orderGap != b.orderGap) return a.orderGap > b.orderGap;
    if (a.inlierCount != b.inlierCount) return a.inlierCount < b.inlierCount;
    if (a.sourceName != b.sourceName) return naturalLess(a.sourceName, b.sourceName);
    return naturalLess(a.targetName, b.targetName);
  });
  return edges;
}

std::vector<std::string> weakTailExclusion(const ReconstructionObservabilityReport& report) {
  const auto images = imagesInOrder(report);
  const auto n = images.size();
  // The tail is 6 images below 84, then a twelfth of the sequence up to 12: 84 images give 7, 144
  // or more give 12. The outer minimum keeps n - tail from wrapping below zero when there are
  // fewer than 6 images.
  const std::size_t tail = std::min<std::size_t>(n < 84 ? 6 : std::min<std::size_t>(n / 12, 12), n);
  std::vector<std::string> weak;
  for (std::size_t i = n - tail; i < n; ++i)
    if (images[i].verifiedDegree <= 4 && images[i].verifiedInlierCount <= 200) weak.push_back(images[i].imageName);
  // A single weak image is not treated as a cluster, so it stays in.
  if (weak.size() < 2) return {};
  std::sort(weak.begin(), weak.end());
  return weak;
}

Json edgeJson(const ReconstructionGraphEdgeEvidence& edge) {
  Json json;
  to_json(json, edge);
  return json;
}

}  // namespace

ReconstructionPairGraphAblationPlan ReconstructionPairGraphAblationPlan::make(ReconstructionPairGraphAblationMode mode,
                                                                              const ReconstructionObservabilityReport& report,
                                                                              Timestamp generatedAt) {
  // Mode none leaves the lists and the reason codes empty. In the other modes an empty result
  // still gets a code, which tells "nothing found" from "not asked".
  ReconstructionPairGraphAblationPlan plan{.generatedAt = generatedAt, .mode = mode, .sourceCandidateID = report.candidateID};
  switch (mode) {
    case ReconstructionPairGraphAblationMode::none:
      break;
    case ReconstructionPairGraphAblationMode::boundedGapRepair:
      plan.addedPairs = boundedGapRepair(report);
      plan.reasonCodes = plan.addedPairs.empty()
                             ? std::vector<std::string>{"NO_LOCAL_SUPPORT_HOLE"}
                             : std::vector<std::string>{"ISOLATED_LOW_SUPPORT_IMAGES", "BOUNDED_LOCAL_PAIR_EXPANSION"};
      break;
    case ReconstructionPairGraphAblationMode::supportedLongRangeOnly:
      plan.removedVerifiedEdges = supportedLongRangeOnly(report);
      plan.reasonCodes = {plan.removedVerifiedEdges.empty() ? "NO_UNSUPPORTED_LONG_RANGE_EDGES"
                                                            : "TRIANGLE_UNSUPPORTED_LONG_RANGE_EDGES"};
      break;
    case ReconstructionPairGraphAblationMode::weakTailExclusion:
      plan.excludedImageNames = weakTailExclusion(report);
      plan.reasonCodes = {plan.excludedImageNames.empty() ? "NO_WEAK_TAIL_CLUSTER" : "LOW_SUPPORT_TAIL_CLUSTER"};
      break;
  }
  return plan;
}

Json ReconstructionPairGraphAblationPlan::toJson() const {
  Json edges = Json::array();
  for (const auto& edge : removedVerifiedEdges) edges.push_back(edgeJson(edge));
  Json json{{"schemaVersion", schemaVersion},
            {"generatedAt", formatIsoDate(generatedAt)},
            {"mode", enumJson(mode)},
            {"addedPairs", jsonList(addedPairs)},
            {"removedVerifiedEdges", std::move(edges)},
            {"excludedImageNames", excludedImageNames},
            {"reasonCodes", reasonCodes}};
  putOptional(json, "sourceCandidateID", sourceCandidateID);
  return json;
}

ReconstructionPairGraphAblationPlan ReconstructionPairGraphAblationPlan::fromJson(const Json& json) {
  requireObject(json, "pair-graph ablation plan");
  ReconstructionPairGraphAblationPlan plan{
      .schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
      .generatedAt = requireMember<Timestamp>(json, "generatedAt"),
      .mode = requireEnum<ReconstructionPairGraphAblationMode>(json, "mode"),
      .sourceCandidateID = optionalMember<std::string>(json, "sourceCandidateID"),
      .addedPairs = requireRecordList<ReconstructionImagePair>(json, "addedPairs"),
      .excludedImageNames = requireStringList(json, "excludedImageNames"),
      .reasonCodes = requireStringList(json, "reasonCodes")};
  // The edges are decoded one by one through from_json, after a check that the member is an array,
  // and appended in stored order to the list that the initializer above left empty.
  const auto& edges = requireMember<Json>(json, "removedVerifiedEdges");
  requireArray(edges, "key \"removedVerifiedEdges\"");
  for (const auto& edge : edges) {
    ReconstructionGraphEdgeEvidence value;
    from_json(edge, value);
    plan.removedVerifiedEdges.push_back(std::move(value));
  }
  return plan;
}

void writeAblationPlan(const ReconstructionPairGraphAblationPlan& plan, const std::filesystem::path& folder) {
  writeFileAtomically(folder / kPairGraphAblationFileName, encodeJson(plan.toJson()));
}

}  // namespace ot
