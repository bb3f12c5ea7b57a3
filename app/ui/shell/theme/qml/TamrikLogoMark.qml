import QtQuick
import OrvaleTamrik.Theme

// The maker's mark, our own artwork: three overlapping discs around a small core. On a dark
// scheme or a dark surface every colour is drawn inverted (each channel c becomes 1 - c).
Item {
    id: mark
    property real size: 34
    property bool isOnDarkSurface: false
    readonly property bool inverted: TamrikTheme.dark || isOnDarkSurface

    function shown(c) { return inverted ? Qt.rgba(1 - c.r, 1 - c.g, 1 - c.b, c.a) : c }

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Repeater {
        model: [
            { x: 0.06, y: 0.30, s: 0.58, c: Qt.rgba(0.12, 0.44, 0.70, 1) },
            { x: 0.36, y: 0.06, s: 0.58, c: Qt.rgba(0.76, 0.34, 0.11, 1) },
            { x: 0.36, y: 0.38, s: 0.58, c: Qt.rgba(0.11, 0.56, 0.45, 1) }
        ]
        Rectangle {
            required property var modelData
            x: modelData.x * mark.size
            y: modelData.y * mark.size
            width: modelData.s * mark.size
            height: width
            radius: width / 2
            color: mark.shown(modelData.c)
            opacity: 0.8
            antialiasing: true
        }
    }
    Rectangle {
        x: mark.size * 0.44
        y: mark.size * 0.44
        width: mark.size * 0.16
        height: width
        radius: width / 2
        color: mark.shown(Qt.rgba(0.07, 0.075, 0.086, 1))
        antialiasing: true
    }
}
