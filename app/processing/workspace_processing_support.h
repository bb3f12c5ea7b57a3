#pragma once
// What the source files of ProjectWorkspaceProcessing share with each other and with nobody
// else: short names for the records they use most, the texts of a failure, and the logger.

#include <exception>
#include <string>

#include "app/common/logger.h"
#include "app/processing/processing_services.h"
#include "app/projects/project_store.h"
#include "app/reconstruction/evaluation/decision_report.h"

namespace ot::workspace_processing {

using Kind = ProjectStore::ProcessingActivity::Kind;
using RequestMode = ReconstructionTrainingRequestMode;
using AuthorizationKind = ReconstructionTrainingAuthorizationKind;

// The user's text for a failure (a file's failure in a sentence naming it).
std::string describe(std::exception_ptr error);
bool isCancellation(std::exception_ptr error);
const Logger& log();

inline const port::TelemetryProperties kFailureStage{{"failure_stage", "reconstruction"}};
inline const port::TelemetryProperties kTrainingFailureStage{{"failure_stage", "training"}};

}  // namespace ot::workspace_processing
