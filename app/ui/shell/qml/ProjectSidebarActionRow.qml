import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// A command strip of the sidebar: symbol, title and subtitle, 54 points high.
Item {
    id: row
    property string title
    property string subtitle
    property string systemImage
    property bool isSelected: false
    property string tooltip
    property string accessibilityHint
    signal activated()

    readonly property bool isHovering: tracker.hovered
    readonly property color foreground: isSelected ? TamrikTheme.primaryLabel : TamrikTheme.primaryText

    implicitHeight: 54
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: accessibilityHint
    Accessible.onPressAction: row.activated()

    Rectangle {
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: row.isSelected ? TamrikTheme.primaryFill : (row.isHovering ? TamrikTheme.controlFill : "transparent")
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 11
        TamrikSymbol {
            name: row.systemImage
            size: 15
            color: row.foreground
            Layout.preferredWidth: 20
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: row.title
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.Medium
                color: row.foreground
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                text: row.subtitle
                font.pixelSize: TamrikTheme.captionSize
                color: row.foreground
                opacity: 0.68
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
    }
    HoverHandler { id: tracker }
    TapHandler { onTapped: row.activated() }
    TamrikHoverEffect { isProminent: row.isSelected; cornerRadius: 8; toolTip: row.tooltip }
}
