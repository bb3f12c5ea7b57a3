import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// A switch row of a drop-up: icon tile, title and a small switch at the trailing end.
Item {
    id: row
    property string title
    property string systemImage
    property string accessibilityLabelText
    property bool isEnabled: false
    signal toggled(bool on)
    readonly property bool isHovering: hover.hovered

    width: parent ? parent.width : 168
    height: 44
    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibilityLabelText
    Accessible.description: isEnabled ? "On" : "Off"
    Accessible.checked: isEnabled

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: row.isEnabled ? TrainingColors.selectedSurface : (row.isHovering ? TrainingColors.hoveredRowFill : "transparent")
        border.width: 1
        border.color: row.isEnabled ? TrainingColors.selectedBorder : (row.isHovering ? TrainingColors.hoverBorder : "transparent")
    }
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Rectangle {
            width: 24
            height: 24
            radius: 6
            anchors.verticalCenter: parent.verticalCenter
            color: row.isEnabled || row.isHovering ? TrainingColors.hoverTint : "transparent"
            TamrikSymbol {
                anchors.centerIn: parent
                name: row.systemImage
                size: 13
                font.weight: Font.DemiBold
                color: row.isEnabled ? TrainingColors.strongIcon : TrainingColors.secondaryText
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
            color: TrainingColors.primaryText
        }
    }
    TamrikSwitch {
        objectName: "boostSwitch"
        anchors.right: parent.right
        anchors.rightMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        scale: 0.8
        checked: row.isEnabled
        onToggled: row.toggled(checked)
    }
    HoverHandler { id: hover }
    TamrikHoverEffect { cornerRadius: 8 }
}
