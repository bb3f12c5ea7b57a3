import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// What went wrong in the chosen capture: one card per place, in an adaptive grid (columns of
// 420 to 680 points, 16 apart), or "No photos to show" for a capture without photos.
ColumnLayout {
    id: content
    required property DiagnosticReportModel model
    // The part of this view the report shows, in this view's coordinates; the host that scrolls
    // it keeps them up to date (unbounded by default: every card is built).
    property real viewTop: -Infinity
    property real viewBottom: Infinity
    readonly property real buildMargin: 600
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
    // A lazy grid: every card has a slot in the flow, but only the slots near the visible part
    // of the report (`viewTop` to `viewBottom`, in this view's coordinates) build their card, so
    // a capture with thousands of places builds and loads a screenful.
    Flow {
        id: grid
        objectName: "issueGrid"
        visible: content.model.shownSource.hasItems === true
        Layout.fillWidth: true
        spacing: 16
        readonly property var columns: DiagnosticLayout.columns(width, 420, 680, 16)
        readonly property real estimatedCardHeight: Math.round(grid.columns.columnWidth * 9 / 16) + 230
        Repeater {
            model: content.model.previews
            delegate: Item {
                id: slot
                required property var modelData
                required property int index
                property real builtHeight: grid.estimatedCardHeight
                // Until the flow has placed the slot (every slot starts at 0), its row's estimated
                // place: a fresh grid of thousands must not take every slot for a visible one.
                readonly property bool isPlaced: y > 0 || index < grid.columns.count
                readonly property real topInContent: grid.y + (isPlaced ? y
                    : Math.floor(index / Math.max(1, grid.columns.count)) * (grid.estimatedCardHeight + grid.spacing))
                readonly property bool isNearView: topInContent + height >= content.viewTop - content.buildMargin
                                                    && topInContent <= content.viewBottom + content.buildMargin
                objectName: "issueSlot"
                width: grid.columns.columnWidth
                height: card.item ? card.item.implicitHeight : builtHeight
                Loader {
                    id: card
                    width: parent.width
                    active: slot.isNearView
                    sourceComponent: ReconstructionDiagnosticIssuePreviewCard {
                        objectName: "issueCard"
                        width: slot.width
                        preview: slot.modelData
                        projectPath: content.model.projectPath
                        // A card scrolled far away goes, and its slot keeps its height.
                        onImplicitHeightChanged: slot.builtHeight = implicitHeight
                        Component.onCompleted: slot.builtHeight = implicitHeight
                    }
                }
            }
        }
    }
}
