import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The mark at the end of a milestone, in an 18 x 18 frame: a hollow circle while waiting or
// without input, a ring with a dot when ready, a small busy indicator while running, and a
// disc with a symbol when paused, done or stopped.
Item {
    id: mark
    property string kind: "hollow"
    objectName: "statusMark"
    implicitWidth: 18
    implicitHeight: 18
    Accessible.ignored: true

    Rectangle {
        visible: mark.kind === "hollow" || mark.kind === "ready"
        anchors.centerIn: parent
        width: 15
        height: 15
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: mark.kind === "ready" ? WorkspaceLook.ink : WorkspaceLook.hairline
        antialiasing: true
        Rectangle {
            visible: mark.kind === "ready"
            anchors.centerIn: parent
            width: 6
            height: 6
            radius: 3
            color: WorkspaceLook.ink
        }
    }
    BusyIndicator {
        visible: mark.kind === "running"
        running: visible
        anchors.centerIn: parent
        width: 18
        height: 18
        padding: 0
        palette.dark: WorkspaceLook.accent
    }
    Rectangle {
        visible: mark.kind === "paused" || mark.kind === "complete" || mark.kind === "failed"
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: mark.kind === "paused" ? WorkspaceLook.faded(WorkspaceLook.accent, 0.14)
             : mark.kind === "complete" ? WorkspaceLook.ink
             : WorkspaceLook.faded(WorkspaceLook.red, 0.14)
        TamrikSymbol {
            anchors.centerIn: parent
            name: mark.kind === "paused" ? "pause.fill" : mark.kind === "complete" ? "checkmark" : "xmark"
            size: mark.kind === "paused" ? 10 : 12
            font.bold: true
            color: mark.kind === "paused" ? WorkspaceLook.accent
                 : mark.kind === "complete" ? WorkspaceLook.inverseInk
                 : WorkspaceLook.red
        }
    }
}
