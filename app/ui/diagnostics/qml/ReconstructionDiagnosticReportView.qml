import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// One report: the outcome header, then the capture picker and what went wrong in the chosen
// capture, or "No capture details" when the report has no captures.
Rectangle {
    id: view
    required property DiagnosticReportModel model
    property real contentTopPadding: 0
    color: TamrikTheme.panelFill

    ScrollView {
        id: scroll
        objectName: "reportScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            id: column
            x: 16
            width: scroll.availableWidth - 32
            spacing: 16
            Item { Layout.preferredHeight: Math.max(0, view.contentTopPadding - 16) }
            ReconstructionDiagnosticOutcomeHeaderView {
                Layout.fillWidth: true
                header: view.model.header
            }
            ReconstructionDiagnosticSourcePickerView {
                Layout.fillWidth: true
                visible: view.model.shownSource.hasDetails === true && view.model.sources.length >= 2
                model: view.model
            }
            ReconstructionDiagnosticSourceContentView {
                id: sourceContent
                Layout.fillWidth: true
                viewTop: scroll.contentItem.contentY - y
                viewBottom: scroll.contentItem.contentY + scroll.height - y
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
            Item { Layout.preferredHeight: 4 }
        }
    }
}
