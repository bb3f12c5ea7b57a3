import QtQuick
import OrvaleTamrik.Theme

// One rotation angle from -180 to 180 degrees: a track, its filled part and a white thumb. The
// whole rectangle takes clicks and drags; the editor turns positions into whole degrees.
Item {
    id: slider
    property var editor
    property int axis: 0
    property string axisName: "X"
    readonly property real angle: editor ? [editor.rotationX, editor.rotationY, editor.rotationZ][axis] : 0
    readonly property real trackWidth: Math.max(width - 18, 1)
    readonly property real fraction: (angle + 180) / 360

    implicitHeight: 24
    implicitWidth: 180
    activeFocusOnTab: false
    Accessible.role: Accessible.Slider
    Accessible.name: axisName + " rotation"
    Accessible.description: editor ? editor.sliderAccessibleValue(axis) : ""
    Accessible.onIncreaseAction: editor.adjustSlider(axis, 1)
    Accessible.onDecreaseAction: editor.adjustSlider(axis, -1)

    Rectangle {
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        width: slider.trackWidth
        height: 5
        radius: 2.5
        color: Qt.rgba(1, 1, 1, 0.16)
    }
    Rectangle {
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        width: slider.trackWidth * slider.fraction
        height: 5
        radius: 2.5
        color: TamrikTheme.accent
    }
    Rectangle {
        objectName: "thumb"
        x: slider.trackWidth * slider.fraction
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 0
        width: 18
        height: 18
        radius: 9
        color: "white"
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: 9
            color: Qt.rgba(0, 0, 0, 0.24)
        }
    }
    MouseArea {
        anchors.fill: parent
        preventStealing: true
        onPressed: mouse => slider.editor.dragSlider(slider.axis, mouse.x, slider.width)
        onPositionChanged: mouse => slider.editor.dragSlider(slider.axis, mouse.x, slider.width)
        onReleased: mouse => slider.editor.dragSlider(slider.axis, mouse.x, slider.width)
    }
}
