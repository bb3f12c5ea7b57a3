#pragma once
// What every step of one reconstruction run shares: the run's telemetry recorder and, when the
// run options enable it, its resource-budget controller. The context is handed down the calls
// explicitly (also to reader threads), so every thread of the run sees the same objects and
// code outside a run sees none.

#include <memory>

#include "app/platform/host_info.h"
#include "app/reconstruction/health/telemetry_recorder.h"
#include "app/reconstruction/records/resource_budget.h"

namespace ot {

struct ReconstructionRunContext {
  std::shared_ptr<ReconstructionRunTelemetryRecorder> telemetry;
  std::shared_ptr<ReconstructionResourceBudgetController> budget;
  // The machine whose thermal state the run reads; the running system when null.
  const HostInfo* host = nullptr;

  const HostInfo& hostInfo() const { return host ? *host : systemHostInfo(); }
};

// The context of a run: a new recorder, and a controller when `resourceBudgetEnabled` is set
// (its budget from the input image count and the machine's physical memory).
ReconstructionRunContext makeReconstructionRunContext(bool resourceBudgetEnabled, std::int64_t imageCount,
                                                      const HostInfo& host);

}  // namespace ot
