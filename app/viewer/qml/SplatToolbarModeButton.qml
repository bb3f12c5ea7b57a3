import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// A camera-mode button of the viewer toolbar: its title on the accent colour while chosen.
AbstractButton {
    id: button
    property bool isSelected: false
    property string tooltip
    readonly property bool isHovering: hovered

    implicitWidth: 66
    implicitHeight: 32
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: isSelected
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tooltip

    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.calloutSize
        font.weight: Font.DemiBold
        color: button.isSelected ? "white" : Qt.rgba(1, 1, 1, button.isHovering ? 0.90 : 0.78)
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
    background: Rectangle {
        radius: 7
        color: button.isSelected ? TamrikTheme.accent : (button.isHovering ? Qt.rgba(1, 1, 1, 0.12) : "transparent")
        border.width: 1
        border.color: button.isSelected ? Qt.rgba(1, 1, 1, 0.18) : (button.isHovering ? Qt.rgba(1, 1, 1, 0.14) : "transparent")
        antialiasing: true
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
    TamrikHoverEffect {
        isEnabled: true
        cornerRadius: 7
    }
}
