/*
 * Turns a reconstruction database and the telemetry of its run into one report that names the most
 * likely failure surface. The entry point at the end sorts the staged names and unpacks the health
 * report, then analyze reads images and pair rows, closes the database and works on memory only.
 * Image positions in the ordered name list are the node numbers of the graph, and differences
 * between positions serve as order gaps. The graph is therefore only as meaningful as that order.
 * localizeFailure comes last because it judges the counts and the graph summary computed before
 * it. Matcher plans, the source of the planned pairs' reasons, are built by a separate function.
 */
#include "app/reconstruction/health/pair_graph_analysis.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

namespace ot {
namespace ReconstructionPairGraphAnalyzer {
namespace {

constexpr std::int64_t kPairIdFactor = 2147483647;  // the tool's pair id encoding
constexpr std::int64_t kNonlocalGap = 10;           // a gap above this is nonlocal
// Limits only the listed evidence; the matching counts are taken before the cut.
constexpr std::size_t kMaxEdgeEvidence = 64;
constexpr std::string_view kUnplanned = "UNPLANNED";

// Ranks make the states comparable. Rank 0 never beats another rank, so an unrecognised state
// cannot replace a known one.
int thermalRank(std::string_view state) {
  if (state == "nominal") return 1;
  if (state == "fair") return 2;
  if (state == "serious") return 3;
  if (state == "critical") return 4;
  return 0;  // "unknown" and anything unrecognised
}

// Packs an undirected edge into one integer, smaller position in the upper half: (7, 3) and (3, 7)
// both give (3 << 32) | 7. Positions must be non-negative and fit in 32 bits, or different edges
// would share a key.
std::uint64_t edgeKey(std::int64_t a, std::int64_t b) {
  const auto lo = static_cast<std::uint64_t>(std::min(a, b));
  const auto hi = static_cast<std::uint64_t>(std::max(a, b));
  return (lo << 32) | hi;
}

// Sorted neighbour lists; the shared count walks the smaller list and searches the larger.
std::int64_t sharedNeighbors(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::int64_t count = 0;
  for (const auto v : small)
    if (std::binary_search(large.begin(), large.end(), v)) ++count;
  return count;
}

// Widest gap first, then fewest inliers, so the cut keeps the most doubtful edges. A gap of 30
// precedes a gap of 12, and at equal gaps 15 inliers precede 80. Stable sorting leaves full ties
// in their incoming order.
void sortAndCut(std::vector<ReconstructionGraphEdgeEvidence>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) {
    if (x.orderGap != y.orderGap) return x.orderGap > y.orderGap;
    return x.inlierCount < y.inlierCount;
  });
  if (edges.size() > kMaxEdgeEvidence) edges.resize(kMaxEdgeEvidence);
}

}  // namespace

// Gives the same key for both directions of a pair. The separator keeps the names apart: without
// it, "ab" with "c" and "a" with "bc" would collide.
std::string pairKey(std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(std::min(a, b));
  key.push_back('\x1f');
  key.append(std::max(a, b));
  return key;
}

// Input order comes first, limited to images the database knows; database images missing from the
// input follow in database order. Input b, a, x with database a, b, c gives b, a, c. Duplicates
// are dropped, so each name has exactly one position.
std::vector<std::string> orderedGraphImageNames(const std::vector<DatabaseImage>& images,
                                                const std::vector<std::string>& inputImageNames) {
  std::unordered_set<std::string> known;
  for (const auto& image : images) known.insert(image.name);
  std::unordered_set<std::string> taken;
  std::vector<std::string> names;
  for (const auto& name : inputImageNames)
    if (known.contains(name) && taken.insert(name).second) names.push_back(name);
  for (const auto& image : images)
    if (taken.insert(image.name).second) names.push_back(image.name);
  return names;
}

// Merges repeated plans of a pair into one entry with several reasons. The size of the index is
// therefore the number of distinct planned pairs.
ReasonIndex plannedPairReasonIndex(const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs) {
  ReasonIndex index;
  for (const auto& pair : plannedPairs) index[pairKey(pair.sourceName, pair.targetName)].insert(pair.reason);
  return index;
}

// Expects the pair id in column 0 and a row count in column 1. A statement that cannot be prepared
// gives an empty result, which callers cannot tell from a database without pairs.
std::vector<PairRows> readPairRows(SqliteDatabase& database, std::string_view sql,
                                   const std::unordered_map<std::int64_t, std::string>& nameByID) {
  std::vector<PairRows> rows;
  sqlite3_stmt* statement = nullptr;
  // The length is passed explicitly because a string_view need not end in a null character.
  if (sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
          SQLITE_OK ||
      !statement) {
    // Finalizing a null statement is a harmless no-op in SQLite, so both failure cases can share
    // this path.
    sqlite3_finalize(statement);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto pairID = sqlite3_column_int64(statement, 0);
    // The id is first * factor + second: 2147483649 splits into images 1 and 2.
    const auto first = nameByID.find(pairID / kPairIdFactor);
    const auto second = nameByID.find(pairID % kPairIdFactor);
    // A pair that refers to an image without a known name is dropped, and so is missing from all
    // later counts.
    if (first == nameByID.end() || second == nameByID.end()) continue;
    rows.push_back({first->second, second->second, sqlite3_column_int64(statement, 1)});
  }
  sqlite3_finalize(statement);
  return rows;
}

// Each row adds one to every reason its pair was planned for. With one row planned as both
// TEMPORAL and VISUAL_LOOP, the map sums to 2 for a single pair.
ReasonCounts countPairsByReason(const std::vector<PairRows>& rows, const ReasonIndex& index) {
  ReasonCounts counts;
  for (const auto& row : rows) {
    const auto found = index.find(pairKey(row.sourceName, row.targetName));
    if (found != index.end() && !found->second.empty()) {
      for (const auto& reason : found->second) ++counts.byReason[reason];
    } else {
      ++counts.unplanned;
      ++counts.byReason[std::string(kUnplanned)];
    }
  }
  return counts;
}

// Counts planned pairs per reason, the baseline for the matched and verified maps.
std::map<std::string, std::int64_t> countReasonOccurrences(const ReasonIndex& index) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& [key, reasons] : index)
    for (const auto& reason : reasons) ++counts[reason];
  return counts;
}

// Builds adjacency lists from the rows, then derives components, cut edges and cut images, gaps
// and per-image support from them. Only verified pairs form the graph; matched pairs contribute
// nothing but the matched degree.
ReconstructionVerifiedGraphSummary summarizeVerifiedGraph(const std::vector<std::string>& names,
                                                          const std::unordered_map<std::string, std::int64_t>& positions,
                                                          const std::vector<PairRows>& matchedRows,
                                                          const std::vector<PairRows>& verifiedRows) {
  const auto n = static_cast<std::int64_t>(names.size());
  const auto un = names.size();
  std::vector<std::vector<std::int64_t>> matched(un), verified(un);
  std::vector<std::int64_t> inlierTotals(un, 0);
  std::unordered_map<std::uint64_t, std::int64_t> edgeInliers;
  // Resolves both ends of a row to node numbers, or nothing if either is unknown or out of range.
  // The vectors below are indexed with the result, so the range check is what keeps those accesses
  // valid.
  const auto positionsOf = [&](const PairRows& row) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const auto a = positions.find(row.sourceName);
    const auto b = positions.find(row.targetName);
    if (a == positions.end() || b == positions.end()) return std::nullopt;
    if (a->second < 0 || a->second >= n || b->second < 0 || b->second >= n) return std::nullopt;
    return std::pair{a->second, b->second};
  };
  for (const auto& row : matchedRows)
    if (const auto ab = positionsOf(row)) {
      matched[static_cast<std::size_t>(ab->first)].push_back(ab->second);
      matched[static_cast<std::size_t>(ab->second)].push_back(ab->first);
    }
  for (const auto& row : verifiedRows)
    if (const auto ab = positionsOf(row)) {
      verified[static_cast<std::size_t>(ab->first)].push_back(ab->second);
      verified[static_cast<std::size_t>(ab->second)].push_back(ab->first);
      // Both ends get the full inlier count, so the sum over all images is twice the sum over the
      // edges.
      inlierTotals[static_cast<std::size_t>(ab->first)] += row.rows;
      inlierTotals[static_cast<std::size_t>(ab->second)] += row.rows;
      edgeInliers[edgeKey(ab->first, ab->second)] = row.rows;
    }
  // Later steps depend on this: the binary searches need sorted lists, and the list sizes are
  // reported as degrees, so each neighbour may appear only once.
  for (auto* lists : {&matched, &verified})
    for (auto& list : *lists) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }

  // Components, largest first; equal sizes keep their discovery order.
  std::vector<std::vector<std::int64_t>> components;
  // Every entry is overwritten below, since an isolated image is a component too.
  std::vector<std::int64_t> componentOf(un, -1);
  {
    std::vector<char> seen(un, 0);
    std::vector<std::int64_t> stack;
    for (std::int64_t start = 0; start < n; ++start) {
      if (seen[static_cast<std::size_t>(start)]) continue;
      std::vector<std::int64_t> component;
      // Marked when pushed, not when popped, so a node reachable over several edges enters the
      // stack only once.
      seen[static_cast<std::size_t>(start)] = 1;
      stack.push_back(start);
      while (!stack.empty()) {
        const auto u = stack.back();
        stack.pop_back();
        component.push_back(u);
        for (const auto v : verified[static_cast<std::size_t>(u)])
          if (!seen[static_cast<std::size_t>(v)]) {
            seen[static_cast<std::size_t>(v)] = 1;
            stack.push_back(v);
          }
      }
      std::sort(component.begin(), component.end());
      components.push_back(std::move(component));
    }
    // The indices given out below follow this order, so sorting has to come first.
    std::stable_sort(components.begin(), components.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    for (std::size_t i = 0; i < components.size(); ++i)
      for (const auto v : components[i]) componentOf[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(i);
  }

  // Bridges and articulation images (Tarjan), with an explicit stack of frames.
  std::vector<std::int64_t> discovery(un, -1), low(un, 0), parent(un, -1);
  std::vector<char> articulation(un, 0);
  std::vector<std::pair<std::int64_t, std::int64_t>> bridges;
  {
    // Stands in for one recursive call: the node, the next neighbour to look at and the tree
    // children found so far. A long chain of images thus uses heap memory instead of the call
    // stack.
    struct Frame {
      std::int64_t node;
      std::size_t next;
      std::int64_t children;
    };
    std::vector<Frame> stack;
    std::int64_t clock = 0;
    // Restarts in every component, so a split graph is covered completely.
    for (std::int64_t root = 0; root < n; ++root) {
      if (discovery[static_cast<std::size_t>(root)] >= 0) continue;
      discovery[static_cast<std::size_t>(root)] = low[static_cast<std::size_t>(root)] = clock++;
      stack.push_back({root, 0, 0});
      while (!stack.empty()) {
        auto& frame = stack.back();
        const auto u = static_cast<std::size_t>(frame.node);
        if (frame.next < verified[u].size()) {
          const auto v = verified[u][frame.next++];
          const auto uv = static_cast<std::size_t>(v);
          if (discovery[uv] < 0) {
            parent[uv] = frame.node;
            ++frame.children;
            discovery[uv] = low[uv] = clock++;
            stack.push_back({v, 0, 0});  // invalidates `frame`
          } else if (v != parent[u]) {
            low[u] = std::min(low[u], discovery[uv]);
          }
          continue;
        }
        // Copied before the pop, which ends the life of the frame the reference points to.
        const auto children = frame.children;
        stack.pop_back();
        if (parent[u] >= 0) {
          const auto p = static_cast<std::size_t>(parent[u]);
          // A child is complete at this point, so its low value can be passed up. This has to
          // happen for each child before the parent itself is popped.
          low[p] = std::min(low[p], low[u]);
          const auto node = static_cast<std::int64_t>(u);
          // The subtree has no other way back to p or above. In the chain 0-1-2, node 2 has low 2
          // against discovery 1, so 1-2 is a bridge. Adding 0-2 lowers it to 0, and the bridge
          // disappears.
          if (low[u] > discovery[p]) bridges.emplace_back(std::min(parent[u], node), std::max(parent[u], node));
          // Equality counts here: a subtree that gets back to p but not past it still falls off
          // when p is removed. Roots are left out because the test would hold for every child of a
          // root.
          if (parent[p] >= 0 && low[u] >= discovery[p]) articulation[p] = 1;
        } else if (children > 1) {
          articulation[u] = 1;
        }
      }
    }
  }

  ReconstructionVerifiedGraphSummary summary;
  summary.componentCount = static_cast<std::int64_t>(components.size());
  summary.largestComponentImageCount = components.empty() ? 0 : static_cast<std::int64_t>(components.front().size());
  std::sort(bridges.begin(), bridges.end());
  bridges.erase(std::unique(bridges.begin(), bridges.end()), bridges.end());
  summary.bridgeCount = static_cast<std::int64_t>(bridges.size());
  for (std::size_t k = 0; k < un; ++k)
    if (articulation[k]) summary.articulationImageNames.push_back(names[k]);

  // The ends were stored smaller first, so b - a is the positive order gap.
  for (const auto& [a, b] : bridges) {
    const auto inliers = edgeInliers.find(edgeKey(a, b));
    summary.bridgeEdges.push_back({names[static_cast<std::size_t>(a)], names[static_cast<std::size_t>(b)], b - a,
                                   inliers == edgeInliers.end() ? 0 : inliers->second,
                                   sharedNeighbors(verified[static_cast<std::size_t>(a)], verified[static_cast<std::size_t>(b)])});
  }
  // Collects far-apart pairs that no third image confirms. Such an edge may join two places that
  // merely look alike.
  for (const auto& row : verifiedRows) {
    const auto ab = positionsOf(row);
    if (!ab) continue;
    const auto gap = std::abs(ab->first - ab->second);
    if (gap <= kNonlocalGap) continue;
    if (sharedNeighbors(verified[static_cast<std::size_t>(ab->first)], verified[static_cast<std::size_t>(ab->second)]) != 0)
      continue;
    summary.unsupportedNonlocalEdges.push_back({row.sourceName, row.targetName, gap, row.rows, 0});
  }
  // Taken before the cut below, so it can exceed the length of the list.
  summary.unsupportedNonlocalPairCount = static_cast<std::int64_t>(summary.unsupportedNonlocalEdges.size());
  sortAndCut(summary.bridgeEdges);
  sortAndCut(summary.unsupportedNonlocalEdges);

  // Checks direct links between neighbours in image order. Neighbours connected only through a
  // third image still count as missing.
  std::int64_t run = 0;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const auto& next = verified[static_cast<std::size_t>(i)];
    if (std::binary_search(next.begin(), next.end(), i + 1)) {
      run = 0;
      continue;
    }
    ++summary.missingAdjacentPairCount;
    summary.longestMissingAdjacentSpan = std::max(summary.longestMissingAdjacentSpan, ++run);
  }

  // These limits are independent of kNonlocalGap: a pair with gap 15 falls into "local" here, yet
  // still had to pass the triangle check above. The ranges do not overlap, so each pair lands in
  // at most one bucket.
  std::vector<Bucket> buckets = {
      {"adjacent", 1, 1, 0, 0}, {"near", 2, 5, 0, 0}, {"local", 6, 20, 0, 0}, {"nonlocal", 21, std::nullopt, 0, 0}};
  for (const auto& row : verifiedRows) {
    const auto ab = positionsOf(row);
    if (!ab) continue;
    const auto gap = std::abs(ab->first - ab->second);
    for (auto& bucket : buckets)
      if (gap >= bucket.min && (!bucket.max || gap <= *bucket.max)) {
        ++bucket.count;
        bucket.inliers += row.rows;
        break;
      }
  }
  for (const auto& bucket : buckets)
    summary.temporalEdgeDistribution.push_back({bucket.name, bucket.min, bucket.max, bucket.count, bucket.inliers});

  summary.images.reserve(un);
  for (std::size_t k = 0; k < un; ++k)
    summary.images.push_back({names[k], static_cast<std::int64_t>(k), static_cast<std::int64_t>(matched[k].size()),
                              static_cast<std::int64_t>(verified[k].size()), inlierTotals[k], componentOf[k],
                              articulation[k] != 0});
  return summary;
}

// Folds the stages into totals. Their order matters: the first usable database size becomes the
// initial one, and the last measured size the final one.
ReconstructionObservabilityResourceSummary summarizeObservabilityResources(const ReconstructionTelemetrySnapshot& snapshot,
                                                                           std::optional<std::int64_t> databaseSizeBytes,
                                                                           Timestamp now) {
  ReconstructionObservabilityResourceSummary summary;
  // Clamped because the wall clock can be set back during a run, which would make the difference
  // negative.
  summary.totalWallTimeSeconds = std::max(std::chrono::duration<double>(now - snapshot.startedAt).count(), 0.0);
  for (const auto& stage : snapshot.stages) {
    summary.stageWallTimeSeconds[stage.stage] += stage.durationSeconds;
    // The first measured value seeds the maximum, so the peak stays absent if no stage measured
    // memory.
    if (stage.peakMemoryBytes)
      summary.peakMemoryBytes = std::max(summary.peakMemoryBytes.value_or(*stage.peakMemoryBytes), *stage.peakMemoryBytes);
    if (!summary.initialDatabaseSizeBytes) {
      // A snapshot without a size leaves the initial value open, and the next stage is tried.
      if (stage.databaseBefore)
        summary.initialDatabaseSizeBytes = stage.databaseBefore->sizeBytes;
      else if (stage.databaseAfter && stage.databaseAfter->sizeBytes)
        summary.initialDatabaseSizeBytes = 0;  // the database did not exist before this stage
    }
    if (stage.databaseAfter && stage.databaseAfter->sizeBytes) summary.finalDatabaseSizeBytes = stage.databaseAfter->sizeBytes;
    // The hotter of the two readings represents the stage; on a tie the starting one is used.
    const auto& state = thermalRank(stage.thermalStateAtEnd) > thermalRank(stage.thermalStateAtStart)
                            ? stage.thermalStateAtEnd
                            : stage.thermalStateAtStart;
    if (thermalRank(state) > thermalRank(summary.maximumThermalState)) summary.maximumThermalState = state;
  }
  // The size of the file on disk is only a fallback for runs whose stages recorded none.
  if (!summary.finalDatabaseSizeBytes) summary.finalDatabaseSizeBytes = databaseSizeBytes;
  if (summary.initialDatabaseSizeBytes && summary.finalDatabaseSizeBytes)
    summary.databaseGrowthBytes = *summary.finalDatabaseSizeBytes - *summary.initialDatabaseSizeBytes;
  return summary;
}

// n is the image count and p, m and v are the planned, matched and verified pair counts. The rules
// run from early causes to late effects and the first hit wins, so moving one changes the
// diagnosis. A split graph, for example, is reported as such even if pose warnings exist as well.
ReconstructionFailureLocalization localizeFailure(std::int64_t n, std::int64_t p, std::int64_t m, std::int64_t v,
                                                  const ReconstructionVerifiedGraphSummary& graph,
                                                  const ReconstructionTrackSupportSummary& tracks,
                                                  const PoseAndFrameEvidence& evidence) {
  using Surface = ReconstructionFailureSurface;
  std::int64_t weak = 0;
  for (const auto& image : graph.images)
    if (image.verifiedDegree < 2 || image.verifiedInlierCount < 40) ++weak;
  // At least 1, so an empty image set does not divide by zero.
  const double denominator = static_cast<double>(std::max<std::int64_t>(n, 1));
  const double weakFraction = static_cast<double>(weak) / denominator;
  const double articulationRatio = static_cast<double>(graph.articulationImageNames.size()) / denominator;
  // Without a registered count, all images are assumed to be registered.
  const auto registered = evidence.registeredImageCount.value_or(n);
  const double suspiciousRatio = static_cast<double>(evidence.suspiciousImageCount) /
                                 static_cast<double>(std::max<std::int64_t>(registered, 1));
  const bool poseEvidence = evidence.poseJumpCount >= 1 || evidence.localPoseInconsistency;

  // A chain through n images needs n - 1 edges, so 10 images with 8 planned pairs cannot be
  // linked. With p at 0 no plan was recorded, and nothing can be concluded from it.
  if (p > 0 && n >= 3 && p < n - 1)
    return {Surface::pairPlanning, {"planned graph has fewer than one edge per adjacent input transition"}};
  // Three missing neighbour links in a row are enough, as are 5 articulation images among 50
  // (0.1).
  if (graph.componentCount > 1 || graph.longestMissingAdjacentSpan > 2 || articulationRatio > 0.08)
    return {Surface::graphConnectivity, {"verified graph is split or relies on fragile articulation points"}};
  if (poseEvidence && graph.unsupportedNonlocalPairCount > 0)
    return {Surface::nonlocalEdgeRisk, {"pose warnings coincide with nonlocal edges that have no triangle support"}};
  // Needs a quarter of the plan verified and about half of it matched: for p = 100, either v = 24
  // or m = 49 triggers it. Plans below four pairs are too small for the half rule, so only m = 0
  // counts there.
  if (p > 0 && (static_cast<double>(v) / static_cast<double>(p) < 0.25 || (p >= 4 ? m < p / 2 : m == 0)))
    return {Surface::matchingYield, {"few planned pairs produced verified geometry"}};
  if (weakFraction > 0.15 || suspiciousRatio > 0.15)
    return {Surface::frameSupport, {"many images have weak verified support"}};
  // Reached only when none of the graph and support rules applied, which leaves the solving step
  // as the explanation.
  if (poseEvidence)
    return {Surface::mappingOrPose, {"pair graph is connected but the solved camera path remains inconsistent"}};
  // A missing median track length does not prevent a healthy verdict; a measured one below 2 does
  // and leads to undetermined.
  if (graph.componentCount == 1 && weakFraction <= 0.15 && (!tracks.medianTrackLength || *tracks.medianTrackLength >= 2.0))
    return {Surface::none, {"no dominant graph or resource failure surface was measured"}};
  return {Surface::undetermined, {"available evidence does not isolate one failure surface"}};
}

// Returns nothing when the database does not open or holds no images, so a report always describes
// at least one image.
std::optional<ReconstructionObservabilityReport> analyze(std::optional<std::string> candidateID,
                                                         const std::filesystem::path& databasePath,
                                                         const std::vector<std::string>& inputImageNames,
                                                         const ReconstructionTelemetrySnapshot& snapshot,
                                                         const ReconstructionTrackSupportSummary& tracks,
                                                         const PoseAndFrameEvidence& evidence) {
  auto database = openReconstructionDatabase(databasePath);
  if (!database) return std::nullopt;
  const auto images = readDatabaseImages(*database);
  if (images.empty()) return std::nullopt;
  const auto names = orderedGraphImageNames(images, inputImageNames);
  std::unordered_map<std::string, std::int64_t> positions;
  // The inverse of names; both must come from the same list, or graph nodes would carry the wrong
  // names.
  for (std::size_t k = 0; k < names.size(); ++k) positions[names[k]] = static_cast<std::int64_t>(k);
  std::unordered_map<std::int64_t, std::string> nameByID;
  for (const auto& image : images) nameByID[image.id] = image.name;

  const auto index = plannedPairReasonIndex(snapshot.plannedPairs);
  const auto planned = static_cast<std::int64_t>(index.size());
  const auto matchedRows = readPairRows(*database, kMatchedPairsQuery, nameByID);
  const auto verifiedRows = readPairRows(*database, kVerifiedPairsQuery, nameByID);
  database.reset();  // every table is read; the tool may want its lock back

  const auto matched = countPairsByReason(matchedRows, index);
  const auto verified = countPairsByReason(verifiedRows, index);

  ReconstructionObservabilityReport report;
  report.schemaVersion = 1;
  report.generatedAt = std::chrono::system_clock::now();
  report.candidateID = std::move(candidateID);
  report.imageCount = static_cast<std::int64_t>(names.size());
  report.plannedPairCount = planned;
  report.matchedPairCount = static_cast<std::int64_t>(matchedRows.size());
  report.verifiedPairCount = static_cast<std::int64_t>(verifiedRows.size());
  if (planned > 0)
    report.pairYieldRatio = static_cast<double>(report.verifiedPairCount) / static_cast<double>(planned);
  report.plannedPairCountByReason = countReasonOccurrences(index);
  report.matchedPairCountByReason = matched.byReason;
  report.verifiedPairCountByReason = verified.byReason;
  report.unplannedMatchedPairCount = matched.unplanned;
  report.unplannedVerifiedPairCount = verified.unplanned;
  report.graph = summarizeVerifiedGraph(names, positions, matchedRows, verifiedRows);
  report.tracks = tracks;
  report.calibration = snapshot.calibration;
  // Uses the report's own timestamp as the end, so generatedAt and the total wall time agree.
  report.resources = summarizeObservabilityResources(snapshot, fileSizeBytes(databasePath), report.generatedAt);
  report.stages = snapshot.stages;
  report.localization = localizeFailure(report.imageCount, planned, report.matchedPairCount, report.verifiedPairCount,
                                        report.graph, tracks, evidence);
  return report;
}

}  // namespace ReconstructionPairGraphAnalyzer

// Lists the pairs a matcher mode is expected to try, in the order of names. An unknown mode gives
// an empty plan, which also switches off the planning and yield rules of localizeFailure.
std::vector<ReconstructionPlannedPairEvidence> plannedPairsForMatcher(const std::vector<std::string>& names,
                                                                      std::string_view mode, std::int64_t overlap) {
  std::vector<ReconstructionPlannedPairEvidence> pairs;
  const auto n = names.size();
  if (n < 2) return pairs;
  if (mode == "sequence") {
    // The number of offsets, not the largest gap. The limit of 63 keeps the repeated doubling
    // within 64 bits, and a value of 0 or less still gives direct neighbours.
    const auto offsets = std::clamp<std::int64_t>(overlap, 1, 63);
    std::size_t offset = 1;
    // Offsets double each round: 10 names with overlap 4 use 1, 2, 4 and 8, giving 9 + 8 + 6 + 2 =
    // 25 pairs.
    for (std::int64_t i = 0; i < offsets && offset < n; ++i, offset *= 2)
      for (std::size_t k = 0; k + offset < n; ++k)
        pairs.push_back({names[k], names[k + offset], offset == 1 ? "TEMPORAL" : "TEMPORAL_QUADRATIC"});
  } else if (mode == "allPairs") {
    // Each unordered pair appears once, so 5 names give 10 pairs.
    pairs.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) pairs.push_back({names[i], names[j], "EXHAUSTIVE"});
  }
  return pairs;
}

// Adapts the inputs for analyze. Without a health report the track figures stay absent and the
// evidence keeps its defaults, so the verdict rests on the pair graph alone.
std::optional<ReconstructionObservabilityReport> makeCandidateObservabilityReport(
    const std::filesystem::path& databasePath, const std::vector<std::string>& stagedImageNames,
    const std::optional<ReconstructionHealthReport>& healthReport, const ReconstructionTelemetrySnapshot& snapshot,
    std::optional<std::string> candidateID) {
  auto inputNames = stagedImageNames;
  // Order gaps are measured in this order, so the staged names must sort in capture order for
  // neighbours to be real neighbours.
  std::sort(inputNames.begin(), inputNames.end());
  ReconstructionTrackSupportSummary tracks;
  ReconstructionPairGraphAnalyzer::PoseAndFrameEvidence evidence;
  if (healthReport) {
    const auto& global = healthReport->global;
    tracks.registeredImageCount = global.registeredImageCount;
    tracks.observationCount = global.observationCount;
    tracks.meanTrackLength = global.meanTrackLength;
    tracks.medianTrackLength = global.medianTrackLength;
    // The same list feeds the reported figure here and the evidence used by the frame support rule
    // below.
    tracks.suspiciousImageCount = static_cast<std::int64_t>(healthReport->suspiciousImages.size());
    evidence.registeredImageCount = global.registeredImageCount;
    evidence.poseJumpCount = global.poseJumpCount;
    evidence.localPoseInconsistency =
        std::find(global.reasonCodes.begin(), global.reasonCodes.end(),
                  ReconstructionHealthReasonCode::localPoseInconsistency) != global.reasonCodes.end();
    evidence.suspiciousImageCount = static_cast<std::int64_t>(healthReport->suspiciousImages.size());
  }
  return ReconstructionPairGraphAnalyzer::analyze(std::move(candidateID), databasePath, inputNames, snapshot, tracks,
                                                  evidence);
}

}  // namespace ot
