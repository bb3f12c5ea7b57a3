#pragma once
// The two values the project workspace hands the training stage inside QVariants: the engine's
// latest preview (shared, never copied) and the pending training prompt. Declared once here, so
// the host that wraps them and the stage that unwraps them name one metatype each.
#include <QMetaType>
#include <memory>

#include "app/reconstruction/judgement/training_context.h"
#include "app/training/vrenna_training_events.h"

namespace ot {
using TrainingPreviewPointer = std::shared_ptr<const VrennaTrainingPreview>;
}  // namespace ot

Q_DECLARE_METATYPE(ot::TrainingPreviewPointer)
Q_DECLARE_METATYPE(ot::ReconstructionTrainingPrompt)
