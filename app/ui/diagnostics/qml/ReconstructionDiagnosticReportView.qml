import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// One report: the outcome header, then the capture picker and what went wrong in the chosen
// capture, or "No capture details" when the report has no captures. The report is one list: its
// header holds all but the cards, and each of its rows one line of the card grid (columns of 420
// to 680 points, 16 apart), so only the rows near the view exist and a capture with thousands
// of places builds a screenful.
Rectangle {
    id: view
    required property DiagnosticReportModel model
    property real contentTopPadding: 0
    color: TamrikTheme.panelFill
    // The list scrolls under its own top edge, not over the bar above the report.
    clip: true

    ScrollView {
        id: scroll
        objectName: "reportScroll"
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ListView {
            id: list
            objectName: "reportList"
            readonly property real innerWidth: Math.max(0, width - 32)
            readonly property var columns: DiagnosticLayout.columns(innerWidth, 420, 680, 16)
            readonly property int perRow: Math.max(1, columns.count)
            readonly property bool showsCards: view.model.shownSource.hasDetails === true
                                               && view.model.shownSource.hasItems === true
            boundsBehavior: Flickable.StopAtBounds
            spacing: 16
            cacheBuffer: 600
            model: showsCards ? Math.ceil(view.model.previews.length / perRow) : 0

            header: ColumnLayout {
                x: 16
                width: list.innerWidth
                spacing: 16
                Item { Layout.preferredHeight: Math.max(0, view.contentTopPadding - 16) }
                ReconstructionDiagnosticOutcomeHeaderView {
                    Layout.fillWidth: true
                    header: view.model.header
                }
                // Offered while any capture has something to tell, also when the one chosen has not.
                ReconstructionDiagnosticSourcePickerView {
                    Layout.fillWidth: true
                    visible: view.model.sources.length >= 2
                             && view.model.sources.some(source => source.hasDetails === true)
                    model: view.model
                }
                ReconstructionDiagnosticSourceContentView {
                    Layout.fillWidth: true
                    visible: view.model.shownSource.hasDetails === true
                    model: view.model
                }
                DiagnosticEmptyState {
                    objectName: "noCaptureDetails"
                    Layout.fillWidth: true
                    visible: view.model.sources.length === 0
                    symbol: "photo.on.rectangle.angled"
                    title: "No capture details"
                    description: "Try again to create a photo review."
                }
                // The list's spacing runs between rows only: this keeps the first row clear.
                Item { Layout.preferredHeight: 0 }
            }
            delegate: Row {
                id: row
                objectName: "issueRow"
                required property int index
                x: 16
                spacing: 16
                Repeater {
                    model: view.model.previews.slice(row.index * list.perRow, (row.index + 1) * list.perRow)
                    // A place of the capture, or a file left out before any photo was placed.
                    delegate: Loader {
                        id: cell
                        required property var modelData
                        width: list.columns.columnWidth
                        sourceComponent: modelData.kind === "leftOut" ? leftOutCard : issueCard
                        Component {
                            id: issueCard
                            ReconstructionDiagnosticIssuePreviewCard {
                                objectName: "issueCard"
                                width: cell.width
                                preview: cell.modelData
                                projectPath: view.model.projectPath
                            }
                        }
                        Component {
                            id: leftOutCard
                            ReconstructionDiagnosticLeftOutCard {
                                objectName: "leftOutCard"
                                width: cell.width
                                file: cell.modelData
                            }
                        }
                    }
                }
            }
            footer: Item { height: 4 }
        }
    }
}
