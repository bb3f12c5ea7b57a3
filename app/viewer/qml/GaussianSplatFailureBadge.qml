import QtQuick
import OrvaleTamrik.Theme

// Laid over a kept splat after a failed reload.
Rectangle {
    id: root
    property string message
    readonly property real maximumWidth: 460
    width: Math.min(maximumWidth, row.implicitWidth + 28)
    height: row.implicitHeight + 20
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.68)
    Row {
        id: row
        x: 14
        y: 10
        spacing: 6
        TamrikSymbol {
            id: icon
            name: "exclamationmark.triangle"
            size: TamrikTheme.captionSize + 2
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            width: Math.min(implicitWidth, root.maximumWidth - 28 - icon.width - 6)
            text: root.message
            color: "white"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
            font.weight: Font.DemiBold
        }
    }
}
