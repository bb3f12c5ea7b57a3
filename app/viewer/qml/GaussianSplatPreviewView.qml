import QtQuick
import OrvaleTamrik.Viewer

// One splat checkpoint of a project in the viewer, or the status view of its load state.
Item {
    id: root
    property alias projectPath: model.projectPath
    property alias checkpointPath: model.checkpointPath
    property alias controlMode: viewer.controlMode
    property alias showsCameraOverlay: viewer.showsCameraOverlay
    property alias showsGroundGrid: viewer.showsGroundGrid
    property alias showsTransformAxes: viewer.showsTransformAxes
    property alias prefersReducedMotion: viewer.prefersReducedMotion
    property alias autoPlaybackActive: viewer.autoPlaybackActive
    property alias sceneTransformPreviewController: model.sceneTransformPreviewController
    readonly property alias viewer: viewer
    readonly property alias model: model
    signal autoPlaybackStopped()

    GaussianSplatPreviewModel {
        id: model
        viewItem: viewer
    }

    GaussianSplatViewItem {
        id: viewer
        anchors.fill: parent
        visible: model.hasDisplayedSplat
        focus: true
        onAutoPlaybackStopped: root.autoPlaybackStopped()
    }

    GaussianSplatFailureBadge {
        anchors.centerIn: parent
        visible: model.hasDisplayedSplat && model.state === "failed"
        message: model.message
    }

    GaussianSplatLoadingView {
        anchors.fill: parent
        visible: !model.hasDisplayedSplat && model.state === "loading"
        fileName: model.checkpointFileName
    }

    GaussianSplatWaitingForCheckpointView {
        anchors.fill: parent
        visible: !model.hasDisplayedSplat && model.state === "idle"
    }

    GaussianSplatFailureView {
        anchors.fill: parent
        visible: !model.hasDisplayedSplat && model.state === "failed"
        message: model.message
    }
}
