import QtQuick

// The product's mark: three overlapping soft discs, drawn at the given size.
Item {
    id: mark
    property real size: 34
    property bool isOnDarkSurface: false
    property bool dark: true
    readonly property color ink: (isOnDarkSurface || dark) ? "#f2efe6" : "#15171a"

    width: size
    height: size

    Repeater {
        model: [
            { x: 0.08, y: 0.30, s: 0.56, c: "#e07a3f" },
            { x: 0.36, y: 0.10, s: 0.56, c: "#3fa7a0" },
            { x: 0.30, y: 0.40, s: 0.56, c: "#6a7fdb" }
        ]
        Rectangle {
            x: modelData.x * mark.size
            y: modelData.y * mark.size
            width: modelData.s * mark.size
            height: width
            radius: width / 2
            color: modelData.c
            opacity: 0.82
        }
    }
    Rectangle {
        anchors.centerIn: parent
        width: mark.size * 0.16
        height: width
        radius: width / 2
        color: mark.ink
    }
}
