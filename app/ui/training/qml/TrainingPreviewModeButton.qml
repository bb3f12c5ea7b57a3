import QtQuick
import QtQuick.Controls.Basic
import OrvaleTamrik.Theme

// One segment of a mode switch: a 66 x 32 text button, accent-filled while selected.
Item {
    id: button
    property string title
    property bool isSelected: false
    property string helpText
    signal clicked()
    readonly property bool isHovering: hover.hovered

    implicitWidth: 66
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: isSelected

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: button.isSelected ? TamrikTheme.accent : (button.isHovering ? Qt.rgba(1, 1, 1, 0.12) : "transparent")
        border.width: 1
        border.color: button.isSelected ? Qt.rgba(1, 1, 1, 0.16) : (button.isHovering ? Qt.rgba(1, 1, 1, 0.12) : "transparent")
        Behavior on color { ColorAnimation { duration: TrainingColors.duration(120); easing.type: Easing.OutCubic } }
    }
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: button.title
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.captionSize
        font.weight: Font.DemiBold
        color: button.isSelected ? "white" : Qt.rgba(1, 1, 1, button.isHovering ? 0.88 : 0.70)
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: button.clicked() }
    TamrikHoverEffect { cornerRadius: 7 }
    ToolTip.visible: helpText.length > 0 && hover.hovered
    ToolTip.text: helpText
    ToolTip.delay: 600
}
