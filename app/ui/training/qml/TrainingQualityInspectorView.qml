import QtQuick
import OrvaleTamrik.Viewer
import OrvaleTamrik.Training

// The trained checkpoint in the splat viewer with the strip of training photos; a picked photo
// replaces the free view by the render from its camera wiped against the photo.
Item {
    id: inspector
    property TrainingWorkspaceModel stage
    property real inspectorInset: 8
    property real carouselSpacing: 8
    property real carouselHeight: 72
    readonly property alias cameras: cameraList

    TrainingCameraListModel {
        id: cameraList
        objectName: "inspectorCameras"
        stage: inspector.stage
        projectPath: inspector.stage ? inspector.stage.projectPath : ""
        logsLoads: true
    }

    // Viewer layout: no camera selected.
    Loader {
        anchors.fill: parent
        active: !cameraList.hasSelectedCamera
        sourceComponent: Item {
            GaussianSplatPreviewView {
                id: viewer
                objectName: "inspectorViewer"
                anchors.fill: parent
                projectPath: inspector.stage.projectPath
                checkpointPath: inspector.stage.activeCheckpointPath
                controlMode: inspector.stage.splatControlMode
                showsCameraOverlay: inspector.stage.showsCameraOverlay
                showsGroundGrid: inspector.stage.showsGroundGrid
                showsTransformAxes: inspector.stage.showsSceneTransformEditor
                prefersReducedMotion: inspector.stage.reduceMotion
                autoPlaybackActive: inspector.stage.isAutoPlaybackActive
                sceneTransformPreviewController: inspector.stage.sceneTransformPreviewController
                onAutoPlaybackStopped: inspector.stage.autoPlaybackStopped()
                resetToken: inspector.stage.splatResetToken
            }
            Rectangle {
                objectName: "inspectorStripBox"
                visible: cameraList.count > 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: inspector.carouselHeight + 16
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.46)
                TrainingImageCarousel {
                    anchors.fill: parent
                    anchors.margins: 8
                    cameras: cameraList
                    projectPath: inspector.stage.projectPath
                }
            }
        }
    }

    // Comparison layout: a camera selected.
    Loader {
        anchors.fill: parent
        active: cameraList.hasSelectedCamera
        sourceComponent: Rectangle {
            color: "black"
            readonly property real contentWidth: Math.max(inspector.width - 2 * inspector.inspectorInset, 1)
            readonly property bool hasStrip: cameraList.count > 0
            readonly property real comparisonHeight: {
                var h = Math.max(inspector.height - 2 * inspector.inspectorInset, 1)
                return hasStrip ? Math.max(h - (inspector.carouselHeight + inspector.carouselSpacing), 1) : h
            }
            Column {
                x: inspector.inspectorInset
                y: inspector.inspectorInset
                spacing: inspector.carouselSpacing
                Item {
                    objectName: "inspectorComparisonArea"
                    width: parent.parent.contentWidth
                    height: parent.parent.comparisonHeight
                    TrainingImageComparisonCanvas {
                        objectName: "imageComparisonCanvas"
                        anchors.fill: parent
                        cameras: cameraList
                        projectPath: inspector.stage.projectPath
                        checkpointPath: inspector.stage.activeCheckpointPath
                        showsTransformAxes: inspector.stage.showsSceneTransformEditor
                        sceneTransformPreviewController: inspector.stage.sceneTransformPreviewController
                    }
                    TrainingImageReviewOverlay {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 10
                        onExitInspector: inspector.stage.exitTrainingImageInspection()
                    }
                }
                TrainingImageCarousel {
                    visible: parent.parent.hasStrip
                    width: parent.parent.contentWidth
                    height: inspector.carouselHeight
                    cameras: cameraList
                    projectPath: inspector.stage.projectPath
                }
            }
        }
    }
}
