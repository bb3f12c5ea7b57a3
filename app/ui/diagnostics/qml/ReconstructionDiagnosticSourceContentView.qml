import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// The top of what went wrong in the chosen capture: the title with the number of places, or
// "No photos to show" for a capture without photos. The cards themselves are the rows of the
// report's list (ReconstructionDiagnosticReportView), which makes only those near the view.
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
            textFormat: Text.PlainText
            text: "What went wrong"
            font.pixelSize: TamrikTheme.title3Size
            font.bold: true
            color: TamrikTheme.primaryText
        }
        Item { Layout.fillWidth: true }
        Text {
            textFormat: Text.PlainText
            objectName: "placeCount"
            text: content.model.placeCountText
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.secondaryText
        }
    }
}
