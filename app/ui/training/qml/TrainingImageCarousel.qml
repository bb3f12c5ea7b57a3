import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The strip of registered training photos, scrolling sideways; a tap makes that photo the
// stage's inspected training image.
ListView {
    id: strip
    property TrainingCameraListModel cameras
    property string projectPath
    objectName: "trainingImageCarousel"
    orientation: ListView.Horizontal
    spacing: 8
    leftMargin: 3
    rightMargin: 3
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: cameras
    TamrikWheelScroll { flickable: strip }
    delegate: Item {
        width: 112
        height: strip.height
        TrainingImageThumbnailButton {
            objectName: "trainingThumbnail"
            anchors.verticalCenter: parent.verticalCenter
            photoName: model.photoName
            imagePath: model.imagePath
            projectPath: strip.projectPath
            isSelected: model.selected
            onSelected: strip.cameras.select(index)
        }
    }
}
