import QtQuick
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Training

// During a run: the engine's latest preview, wiped against a picked training photo, with the
// strip of training photos below.
Rectangle {
    id: review
    property TrainingWorkspaceModel stage
    property real inspectorInset: 8
    property real carouselHeight: 72
    readonly property alias cameras: cameraList
    color: "black"

    TrainingCameraListModel {
        id: cameraList
        objectName: "reviewCameras"
        stage: review.stage
        projectPath: review.stage ? review.stage.projectPath : ""
    }

    Column {
        x: review.inspectorInset
        y: review.inspectorInset
        width: review.width - 2 * review.inspectorInset
        spacing: review.inspectorInset
        Item {
            id: area
            objectName: "reviewComparisonArea"
            width: parent.width
            // The strip's height is taken off whether or not it shows.
            height: Math.max(1, review.height - review.carouselHeight - 3 * review.inspectorInset)
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: Rectangle { width: area.width; height: area.height; radius: 8 }
            }
            TrainingLivePreviewFrame {
                anchors.fill: parent
                visible: !cameraList.hasSelectedCamera
                image: review.stage ? review.stage.previewImage : undefined
            }
            Loader {
                anchors.fill: parent
                active: cameraList.hasSelectedCamera
                sourceComponent: TrainingLivePreviewComparisonCanvas {
                    objectName: "liveComparisonCanvas"
                    cameras: cameraList
                    projectPath: review.stage.projectPath
                    previewImage: review.stage.previewImage
                }
            }
            TrainingImageReviewOverlay {
                visible: review.stage && review.stage.inspectedTrainingImageID.length > 0
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                onExitInspector: review.stage.inspectedTrainingImageID = ""
            }
        }
        Rectangle {
            objectName: "reviewStripBox"
            visible: cameraList.count > 0
            width: parent.width
            height: review.carouselHeight
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.46)
            TrainingImageCarousel {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                cameras: cameraList
                projectPath: review.stage ? review.stage.projectPath : ""
            }
        }
    }
}
