import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// One segment of the review's mode switch, 88 x 32.
Item {
    id: button
    property string title
    property string symbol
    property bool isSelected: false
    signal activated()
    readonly property bool isHovering: tracker.hovered

    width: 88
    height: 32
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: isSelected
    Accessible.onPressAction: button.activated()

    Rectangle {
        anchors.fill: parent
        radius: 7
        antialiasing: true
        color: button.isSelected ? TamrikTheme.accent : (button.isHovering ? TamrikTheme.reviewPanel : "transparent")
        border.width: button.isSelected || button.isHovering ? 1 : 0
        border.color: button.isSelected ? Qt.rgba(1, 1, 1, 0.16) : TamrikTheme.reviewPanelBorder
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
    Row {
        anchors.centerIn: parent
        spacing: 5
        TamrikSymbol {
            name: button.symbol
            size: TamrikTheme.calloutSize + 2
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            textFormat: Text.PlainText
            text: button.title
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
            color: button.isSelected ? "white" : TamrikTheme.primaryText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    HoverHandler { id: tracker }
    TapHandler { onTapped: button.activated() }
    TamrikHoverEffect { cornerRadius: 7 }
    ToolTip.visible: isHovering
    ToolTip.delay: 700
    ToolTip.text: title
}
