#pragma once
// The media grid beside the inspector in a window of 1000 x 640, as the window tests of one
// video's player open it: objects "grid" and "inspector", the inspector showing the grid's
// selection.
namespace ot::testing {

inline constexpr char kGridInspectorScene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Media
Window {
    id: window
    width: 1000; height: 640; visible: true
    color: TamrikTheme.windowBackground
    CaptureMediaGridView {
        id: grid
        objectName: "grid"
        x: 16; y: 16
        width: window.width - 32 - 16 - 380
        height: window.height - 32
    }
    MediaInspectorView {
        objectName: "inspector"
        x: grid.x + grid.width + 16; y: 16
        width: 380
        height: window.height - 32
        item: grid.selectedItem
        snapshot: grid.snapshot
        projectPath: grid.projectPath
    }
}
)";

}  // namespace ot::testing
