import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// An on/off switch: a capsule track, accent when on, with a round knob.
T.Switch {
    id: control
    implicitWidth: 38
    implicitHeight: 22
    padding: 0
    opacity: enabled ? 1 : 0.42

    indicator: Rectangle {
        width: 38
        height: 22
        radius: 11
        anchors.verticalCenter: parent.verticalCenter
        color: control.checked ? TamrikTheme.accent : (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12))
        border.width: 1
        border.color: TamrikTheme.hairline
        antialiasing: true
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            radius: 9
            color: "white"
            antialiasing: true
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
    TamrikHoverEffect { isEnabled: control.enabled; cornerRadius: 11 }
}
