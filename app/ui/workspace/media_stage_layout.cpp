/*
 * Splits a stage's width and height between a browser and an inspector, and keeps the split for
 * QML to read. Both property setters go through setSize, which stores the new size and layout
 * before its one signal, so a handler reads parts that belong together.
 */
#include "app/ui/workspace/media_stage_layout.h"

#include <algorithm>

void qml_register_types_OrvaleTamrik_Workspace();

namespace ot {

MediaStageLayout mediaStageLayout(double width, double height) {
  MediaStageLayout layout;
  layout.isWide = width >= mediaStageWideWidth;
  if (layout.isWide) {
    layout.inspectorWidth = std::min(std::max(0.31 * width, 300.0), 420.0);
    layout.inspectorHeight = height;
    layout.browserWidth = std::max(width - layout.inspectorWidth - mediaStageSpacing, 0.0);
    layout.browserHeight = height;
  } else {
    layout.inspectorHeight = std::min(std::max(0.42 * height, 260.0), 360.0);
    layout.inspectorWidth = width;
    layout.browserWidth = width;
    // The floor can make the parts taller than the stage: at height 500 the inspector takes 260,
    // 224 would remain, and the browser still gets 260.
    layout.browserHeight = std::max(height - layout.inspectorHeight - mediaStageSpacing, 260.0);
  }
  return layout;
}

void MediaStageLayoutModel::setSize(double width, double height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  layout_ = mediaStageLayout(width, height);
  emit layoutChanged();
}

void useMediaStageViews() {
  // Referencing the generated registration links its object file, whose static registration
  // announces the module to every engine.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Workspace;
  (void)registration;
}

}  // namespace ot
