import QtQuick
import QtQuick.Controls.Basic
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The still, dark placeholder of the stage while there is nothing to preview. Its view bar's
// buttons change nothing.
Item {
    id: idle
    Rectangle {
        anchors.fill: parent
        color: TamrikTheme.dark ? "black" : Qt.rgba(0.035, 0.038, 0.045, 1)
    }
    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.64) }
    TrainingIdleCanvasItem {
        objectName: "idleCanvas"
        anchors.fill: parent
    }
    Rectangle {
        objectName: "idleViewBar"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: bar.implicitWidth + 10
        height: bar.implicitHeight + 10
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.68)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)
        Row {
            id: bar
            anchors.centerIn: parent
            spacing: 4
            Repeater {
                model: [["plus", "Zoom In"], ["minus", "Zoom Out"], ["arrow.counterclockwise", "Reset View"]]
                delegate: Item {
                    width: 30
                    height: 30
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData[1]
                    TamrikSymbol {
                        anchors.centerIn: parent
                        name: modelData[0]
                        size: 12
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.84)
                    }
                    HoverHandler { id: barHover }
                    TamrikHoverEffect { cornerRadius: 6 }
                    ToolTip.visible: barHover.hovered
                    ToolTip.text: modelData[1]
                    ToolTip.delay: 600
                }
            }
        }
    }
}
