import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// A choice row of a drop-up: icon tile, title and detail; the selected surface and outline while
// selected, a faint fill and outline while hovered.
Item {
    id: row
    property string title
    property string detail
    property string systemImage
    property bool isSelected: false
    signal clicked()
    readonly property bool isHovering: hover.hovered

    width: parent ? parent.width : 168
    height: 44
    Accessible.role: Accessible.Button
    Accessible.name: title + ", " + detail
    Accessible.selected: isSelected

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: row.isSelected ? TrainingColors.selectedSurface : (row.isHovering ? TrainingColors.hoveredRowFill : "transparent")
        border.width: 1
        border.color: row.isSelected ? TrainingColors.selectedBorder : (row.isHovering ? TrainingColors.hoverBorder : "transparent")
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
            color: row.isSelected || row.isHovering ? TrainingColors.hoverTint : "transparent"
            TamrikSymbol {
                anchors.centerIn: parent
                name: row.isSelected ? "checkmark" : row.systemImage
                size: 13
                font.weight: Font.DemiBold
                color: row.isSelected ? TrainingColors.strongIcon : TrainingColors.secondaryText
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                textFormat: Text.PlainText
                text: row.title
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                color: TrainingColors.primaryText
            }
            Text {
                textFormat: Text.PlainText
                text: row.detail
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                color: TrainingColors.secondaryText
            }
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: row.clicked() }
    TamrikHoverEffect { cornerRadius: 8 }
}
