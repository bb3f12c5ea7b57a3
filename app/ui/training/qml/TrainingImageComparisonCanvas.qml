import QtQuick
import OrvaleTamrik.Viewer
import OrvaleTamrik.Training

// The trained splats rendered from the selected training camera, wiped against its photo.
TrainingComparisonFrame {
    id: canvas
    property string checkpointPath
    property bool showsTransformAxes: false
    property var sceneTransformPreviewController
    renderLayer: GaussianSplatPreviewView {
        id: view
        objectName: "comparisonViewer"
        projectPath: canvas.projectPath
        checkpointPath: canvas.checkpointPath
        controlMode: "orbit"
        showsCameraOverlay: false
        showsGroundGrid: false
        showsTransformAxes: canvas.showsTransformAxes
        autoPlaybackActive: false
        sceneTransformPreviewController: canvas.sceneTransformPreviewController
        inspectionCamera: canvas.cameras.selectedInspectionCamera
    }
}
