import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// One entry of a media menu: an optional symbol and its title; red when it destroys something.
MenuItem {
    id: entry
    property string symbol
    property bool destructive: false
    readonly property color labelColor: destructive ? TamrikTheme.errorText : TamrikTheme.primaryText
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    contentItem: Row {
        spacing: 8
        TamrikSymbol {
            visible: entry.symbol.length > 0
            name: entry.symbol
            size: TamrikTheme.bodySize + 3
            color: entry.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            textFormat: Text.PlainText
            text: entry.text
            font.pixelSize: TamrikTheme.bodySize
            color: entry.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 5
        color: entry.highlighted ? MediaColors.well : "transparent"
        border.width: entry.visualFocus ? 1 : 0
        border.color: TamrikTheme.accent
    }
}
