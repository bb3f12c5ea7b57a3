import QtQuick
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The wipe both comparison canvases share: black over the canvas, the comparison in the selected
// camera's aspect ratio centred on it, holding the render layer, the photo revealed from the left
// edge with its seam, the "% source" label and the divider with its grip. A press anywhere sets
// the reveal under the pointer.
Item {
    id: canvas
    // The cameras of the inspector or review: the selected camera and the reveal fraction.
    property TrainingCameraListModel cameras
    property string projectPath
    property Component renderLayer
    readonly property real fraction: cameras ? cameras.revealFraction : 0.52
    readonly property rect frame: cameras ? cameras.comparisonFrame(width, height) : Qt.rect(0, 0, 1, 1)

    Rectangle { anchors.fill: parent; color: "black" }

    Item {
        id: comparison
        objectName: "comparison"
        x: canvas.frame.x
        y: canvas.frame.y
        width: canvas.frame.width
        height: canvas.frame.height
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: comparison.width; height: comparison.height; radius: 8 }
        }

        Loader {
            objectName: "renderLayer"
            anchors.fill: parent
            sourceComponent: canvas.renderLayer
        }
        // The photo, clipped to the revealed width.
        Item {
            objectName: "photoReveal"
            width: Math.max(0, Math.min(comparison.width * canvas.fraction, comparison.width))
            height: parent.height
            clip: true
            TrainingLocalImageView {
                objectName: "comparisonPhoto"
                width: comparison.width
                height: comparison.height
                url: canvas.cameras ? canvas.cameras.selectedImagePath : ""
                accessURL: canvas.projectPath
                maxPixelSize: 1024
            }
        }
        Rectangle {
            objectName: "seam"
            x: Math.max(0, comparison.width * canvas.fraction - 0.5)
            width: 1
            height: parent.height
            color: Qt.rgba(1, 1, 1, 0.85)
        }
        Rectangle {
            objectName: "revealLabel"
            x: 8
            y: 8
            width: labelText.implicitWidth + 18
            height: labelText.implicitHeight + 12
            radius: 6
            color: Qt.rgba(0, 0, 0, 0.46)
            Text {
                id: labelText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: canvas.cameras ? canvas.cameras.revealLabel : ""
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.88)
            }
        }
        Item {
            objectName: "divider"
            readonly property real centre: Math.max(0, Math.min(canvas.fraction * comparison.width, comparison.width))
            anchors.fill: parent
            Rectangle {
                x: parent.centre - 0.75
                width: 1.5
                height: parent.height
                color: Qt.rgba(1, 1, 1, 0.78)
            }
            Rectangle {
                id: grip
                x: parent.centre - 8
                y: parent.height / 2 - 24
                width: 16
                height: 48
                radius: 7
                color: Qt.rgba(1, 1, 1, 0.96)
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.34)
                layer.enabled: true
                layer.effect: DropShadow {
                    radius: 7
                    samples: 15
                    verticalOffset: 2
                    color: Qt.rgba(0, 0, 0, 0.38)
                }
            }
        }
    }
    Rectangle {
        x: comparison.x
        y: comparison.y
        width: comparison.width
        height: comparison.height
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    MouseArea {
        objectName: "comparisonDrag"
        anchors.fill: parent
        preventStealing: true
        onPressed: (mouse) => canvas.cameras.dragTo(mouse.x, canvas.width, canvas.frame.width)
        onPositionChanged: (mouse) => canvas.cameras.dragTo(mouse.x, canvas.width, canvas.frame.width)
    }
}
