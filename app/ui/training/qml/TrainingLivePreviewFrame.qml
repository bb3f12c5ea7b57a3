import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The engine's latest preview picture fitted on black, or a small white spinner until there is
// one (or while its bytes do not make a picture).
Item {
    id: frame
    property var image
    TrainingLivePreviewFrameItem {
        id: painted
        objectName: "livePreviewFrame"
        anchors.fill: parent
        image: frame.image
    }
    TamrikSpinner {
        objectName: "livePreviewSpinner"
        anchors.centerIn: parent
        visible: !painted.hasImage
        color: "white"
    }
}
