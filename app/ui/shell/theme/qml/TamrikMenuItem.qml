import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// One menu entry: its symbol, then its title; red when it destroys something, faded while
// disabled.
MenuItem {
    id: entry
    property string symbol
    property bool destructive: false
    readonly property color labelColor: destructive ? TamrikTheme.errorText : TamrikTheme.primaryText
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    opacity: enabled ? 1 : 0.42
    contentItem: Row {
        spacing: 8
        TamrikSymbol {
            objectName: "menuItemSymbol"
            visible: entry.symbol.length > 0
            name: entry.symbol
            size: TamrikTheme.bodySize + 3
            color: entry.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: entry.text
            font.pixelSize: TamrikTheme.bodySize
            color: entry.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 5
        color: entry.highlighted ? TamrikTheme.controlFill : "transparent"
        border.width: entry.visualFocus ? 1 : 0
        border.color: TamrikTheme.accent
    }
}
