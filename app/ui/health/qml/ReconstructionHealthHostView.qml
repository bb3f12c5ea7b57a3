import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics
import OrvaleTamrik.Health

// The health views of one report: the summary strip on top, the timeline (on black) over the map
// on the left, the inspector on the right, the photo browser below. One selection, filter, search
// and paging state is shared by all of them.
Rectangle {
    id: hostView
    property alias review: healthHost.review
    readonly property alias host: healthHost
    color: TamrikTheme.windowBackground

    ReconstructionHealthHostModel { id: healthHost }

    DiagnosticEmptyState {
        anchors.fill: parent
        visible: !healthHost.hasReport
        symbol: "doc.text.magnifyingglass"
        title: "No health report"
        description: "Reconstruct again to check the photos."
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        visible: healthHost.hasReport
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ReconstructionHealthSummaryStrip { Layout.fillWidth: true; cells: healthHost.summary }
            ReconstructionHealthScorePill {
                objectName: "overallPill"
                label: healthHost.overallPillText
                colorName: healthHost.overallPillColor
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 3
            spacing: 10
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 10
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 120
                    radius: 8
                    color: "black"
                    ReconstructionHealthTimelineView { anchors.fill: parent; host: healthHost }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    radius: 8
                    color: "black"
                    clip: true
                    ReconstructionHealthMapView { anchors.fill: parent; host: healthHost }
                }
            }
            Rectangle {
                Layout.preferredWidth: 340
                Layout.fillHeight: true
                radius: 8
                color: TamrikTheme.reviewPanel
                border.width: 1
                border.color: TamrikTheme.reviewPanelBorder
                ReconstructionHealthInspectorView { anchors.fill: parent; host: healthHost }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 2
            radius: 8
            color: TamrikTheme.reviewPanel
            border.width: 1
            border.color: TamrikTheme.reviewPanelBorder
            ReconstructionHealthFrameBrowserView { anchors.fill: parent; host: healthHost }
        }
    }
}
