import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// The diagnostic report of a project: loading, unavailable (with Reload while there is a project)
// or the report itself. Nothing is stored; every load builds the report afresh.
Rectangle {
    id: container
    property string projectPath
    property real contentTopPadding: 0
    readonly property alias model: reportModel
    color: TamrikTheme.panelFill

    DiagnosticReportModel {
        id: reportModel
        projectPath: container.projectPath
    }

    Loader {
        anchors.fill: parent
        sourceComponent: reportModel.phase === "report" ? reportView
                       : reportModel.phase === "loading" ? loadingView : unavailableView
    }
    Component {
        id: reportView
        ReconstructionDiagnosticReportView {
            model: reportModel
            contentTopPadding: container.contentTopPadding
        }
    }
    Component {
        id: loadingView
        Item {
            DiagnosticEmptyState {
                objectName: "reportLoading"
                anchors.fill: parent
                anchors.topMargin: container.contentTopPadding
                busy: true
                description: "Loading report"
            }
        }
    }
    Component {
        id: unavailableView
        Item {
            DiagnosticEmptyState {
                objectName: "reportUnavailable"
                anchors.fill: parent
                anchors.topMargin: container.contentTopPadding
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                symbol: "doc.text.magnifyingglass"
                title: "Report not available"
                description: reportModel.errorMessage
                actionTitle: reportModel.canReload ? "Reload" : ""
                actionSymbol: "arrow.clockwise"
                onAction: reportModel.reload()
            }
        }
    }
}
