import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// What went wrong in the chosen capture: one card per place, in an adaptive grid (columns of
// 420 to 680 points, 16 apart), or "No photos to show" for a capture without photos.
ColumnLayout {
    id: content
    required property DiagnosticReportModel model
    spacing: 12

    DiagnosticEmptyState {
        objectName: "noPhotosToShow"
        Layout.fillWidth: true
        visible: content.model.shownSource.hasItems === false
        symbol: "photo.on.rectangle.angled"
        title: "No photos to show"
        description: "Try again to create a photo review."
    }
    RowLayout {
        visible: content.model.shownSource.hasItems === true && content.model.previews.length > 0
        Layout.fillWidth: true
        spacing: 12
        Text {
            text: "What went wrong"
            font.pixelSize: TamrikTheme.title3Size
            font.bold: true
            color: TamrikTheme.primaryText
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "placeCount"
            text: content.model.placeCountText
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.secondaryText
        }
    }
    Flow {
        id: grid
        objectName: "issueGrid"
        visible: content.model.shownSource.hasItems === true
        Layout.fillWidth: true
        spacing: 16
        readonly property var columns: DiagnosticLayout.columns(width, 420, 680, 16)
        Repeater {
            model: content.model.previews
            delegate: ReconstructionDiagnosticIssuePreviewCard {
                required property var modelData
                width: grid.columns.columnWidth
                preview: modelData
                projectPath: content.model.projectPath
            }
        }
    }
}
