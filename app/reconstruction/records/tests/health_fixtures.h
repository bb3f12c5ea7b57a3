/*
 * Fills global figures and one entry per image that agree with each other, so a test can start
 * from a sound report and alter single values.
 */
#pragma once
// Health reports for the rule tests: a sound model of `registered` images, changed per case.

#include <string>

#include "app/reconstruction/health/health_records.h"

namespace ot::testing_support {

inline ReconstructionHealthReport soundReport(std::int64_t registered, double density = 200) {
  ReconstructionHealthReport report;
  auto& g = report.global;
  g.overallHealthScore = 0.9;
  g.registeredImageCount = registered;
  // density is points per image: 10 images at 200 give 2000 points. The cast drops a fraction.
  g.sparsePointCount = static_cast<std::int64_t>(density * static_cast<double>(registered));
  g.averageObservationsPerImage = 600;
  g.medianTrackLength = 4;
  g.strongGraphComponentCount = 1;
  // All images form one strong component, hence a ratio of 1. Change these fields together.
  g.largestStrongComponentImageCount = registered;
  g.largestStrongComponentRatio = 1;
  // Ids count from 1, names and indexes from 0: the first image is id 1, img0.jpg, index 0.
  for (std::int64_t i = 0; i < registered; ++i)
    report.images.push_back({.imageID = i + 1,
                             .imageName = "img" + std::to_string(i) + ".jpg",
                             .registeredIndex = i,
                             .triangulatedObservationCount = 500,
                             .strongNeighborCount = 4,
                             .healthScore = 0.9});
  return report;
}

}  // namespace ot::testing_support
