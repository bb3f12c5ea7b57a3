import QtQuick
import QtQuick.Controls.Basic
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
    // A window lower than the views need (1280 x 720) scrolls them rather than squeezing the map
    // to a blob and the photo cards to half a row.
    Flickable {
        id: scroller
        objectName: "healthScroller"
        anchors.fill: parent
        visible: healthHost.hasReport
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, content.neededHeight + 24)
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: content
            // Below the strip, 3 parts for the timeline over the map and 2 for the photo browser:
            // at least 120 + 10 + 220 for the one and a whole row of photo cards (246) for the
            // other, so never less than 615 for both.
            readonly property real rest: height - strip.height - 2 * spacing
            readonly property real neededHeight: strip.implicitHeight + 2 * spacing + Math.max(350 / 0.6, 246 / 0.4)
            x: 12
            y: 12
            width: scroller.width - 24
            height: scroller.contentHeight - 24
            spacing: 10
            RowLayout {
                id: strip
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
                Layout.preferredHeight: content.rest * 0.6
                Layout.minimumHeight: 350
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
                        objectName: "healthMapPanel"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 220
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
                objectName: "healthBrowserPanel"
                Layout.preferredHeight: content.rest * 0.4
                // Title, filter and one row of cards (142) inside the browser's margins.
                Layout.minimumHeight: 246
                radius: 8
                color: TamrikTheme.reviewPanel
                border.width: 1
                border.color: TamrikTheme.reviewPanelBorder
                ReconstructionHealthFrameBrowserView { anchors.fill: parent; host: healthHost }
            }
        }
    }
}
