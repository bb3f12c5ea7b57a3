import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The sparse points and the cameras in an orthographic view that the user turns, pans and zooms,
// with the photo of the camera under the pointer (or the selected one).
Rectangle {
    id: view
    required property ReconstructionReviewModel review
    property real controlTopPadding: 0
    color: TamrikTheme.reviewBackground

    SparseSceneItem {
        id: scene
        objectName: "sparseScene"
        anchors.fill: parent
        review: view.review
    }
    CameraHoverPreview {
        objectName: "cameraPreview"
        visible: scene.hasPreview
        z: 4
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: view.controlTopPadding + 38
        anchors.rightMargin: 18
        maximumWidth: view.width - 36
        imageName: scene.previewImageName
        imagePath: scene.previewImagePath
        accessPath: scene.previewAccessPath
        enabled: false
    }
}
