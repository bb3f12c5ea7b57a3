import QtQuick
import OrvaleTamrik.Theme

// The controls of the active camera mode: its title with its symbol, a divider, then the hint,
// wrapping to at most two lines.
Rectangle {
    id: hint
    property string title
    property string symbol
    property string controls
    property string accessibilityLabel
    // The width the hint may take at most (its parent's, less the insets).
    property real maximumWidth: 640

    readonly property real naturalWidth: titleRow.implicitWidth + 10 + 1 + 10 + controlsText.implicitWidth + 22
    implicitWidth: Math.min(maximumWidth, naturalWidth)
    implicitHeight: Math.max(titleRow.implicitHeight, controlsText.height) + 16
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.48)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.10)
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibilityLabel

    Row {
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Row {
            id: titleRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            TamrikSymbol {
                name: hint.symbol
                size: TamrikTheme.captionSize + 2
                color: Qt.rgba(1, 1, 1, 0.88)
            }
            Text {
                textFormat: Text.PlainText
                text: hint.title
                color: Qt.rgba(1, 1, 1, 0.88)
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.captionSize
                font.bold: true
                Accessible.ignored: true
            }
        }
        Rectangle {
            width: 1
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(1, 1, 1, 0.18)
        }
        Text {
            id: controlsText
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, hint.width - 22 - titleRow.implicitWidth - 21)
            text: hint.controls
            color: Qt.rgba(1, 1, 1, 0.68)
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
}
