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
    // A registered camera to look through, or nothing (free navigation).
    property alias inspectionCamera: viewer.inspectionCamera
    // A new token resets the camera.
    property alias resetToken: viewer.resetToken
    // A scene transform replacing the loaded one while set (the editor's live value).
    property alias sceneTransform: model.sceneTransform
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

    // The splat is loaded but the GPU side cannot draw it: say why instead of a black view.
    GaussianSplatFailureView {
        objectName: "rendererFailure"
        anchors.fill: parent
        visible: model.hasDisplayedSplat && viewer.rendererError.length > 0
        message: viewer.rendererError
    }
}
