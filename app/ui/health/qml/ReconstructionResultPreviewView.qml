import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review
import OrvaleTamrik.Diagnostics
import OrvaleTamrik.Health

// The reconstruction step's pane: the live process while a run works; afterwards the review of
// the scene, the diagnostic report, "No scene to show" or the model file's preview.
Rectangle {
    id: pane
    property alias projectPath: previewModel.projectPath
    property alias outputPath: previewModel.outputPath
    property alias progress: previewModel.progress
    property alias detail: previewModel.detail
    property alias subprocessStage: previewModel.subprocessStage
    property alias isRunning: previewModel.isRunning
    property alias isFailed: previewModel.isFailed
    property alias mediaItems: previewModel.mediaItems
    property alias excludedImageNames: previewModel.excludedImageNames
    readonly property alias model: previewModel
    signal reconstructRequested()
    color: TamrikTheme.windowBackground

    ReconstructionResultPreviewModel {
        id: previewModel
        onReconstructRequested: pane.reconstructRequested()
    }

    // What the finished run left out stays in sight over whichever result it shows.
    ReconstructionLeftOutNotice {
        id: leftOut
        objectName: "leftOutNotice"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !previewModel.isRunning && lines.length > 0
        height: visible ? implicitHeight : 0
        lines: previewModel.leftOutLines
    }
    Loader {
        anchors.top: leftOut.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: {
            switch (previewModel.content) {
            case "quickLook": return quickLook
            case "review": return review
            case "report": return report
            case "sparseUnavailable": return unavailable
            }
            return live
        }
    }
    Component {
        id: live
        ReconstructionLiveProcessView { model: previewModel }
    }
    Component {
        id: quickLook
        QuickLookModelPreview { path: previewModel.outputPath; onOpen: previewModel.openOutput() }
    }
    Component {
        id: review
        ReconstructionReviewView { review: previewModel.review }
    }
    Component {
        id: report
        ColumnLayout {
            spacing: 0
            ReconstructionCompletedToolbar { Layout.fillWidth: true; onReconstruct: previewModel.reconstructAgain() }
            ReconstructionDiagnosticReportContainerView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                projectPath: previewModel.projectPath
                contentTopPadding: 18
            }
        }
    }
    Component {
        id: unavailable
        ColumnLayout {
            spacing: 0
            ReconstructionCompletedToolbar { Layout.fillWidth: true; onReconstruct: previewModel.reconstructAgain() }
            ReconstructionSparseUnavailableView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                isFailed: previewModel.isFailed
            }
        }
    }
}
