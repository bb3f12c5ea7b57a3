import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// A finished model file: its name and "Open", which hands it to the desktop's default
// application (no model viewer for this format exists here).
Rectangle {
    id: preview
    property string path
    signal open()
    color: TamrikTheme.windowBackground
    DiagnosticEmptyState {
        objectName: "quickLookPreview"
        anchors.fill: parent
        symbol: "cube.transparent"
        title: preview.path.substring(preview.path.lastIndexOf("/") + 1)
        actionTitle: "Open"
        actionSymbol: "arrow.up.right"
        onAction: preview.open()
    }
}
