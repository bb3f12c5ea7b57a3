import QtQuick
import OrvaleTamrik.Theme

// Loading failed and no splat is on screen.
Rectangle {
    id: root
    property string message
    color: "black"
    Column {
        anchors.centerIn: parent
        spacing: 8
        width: Math.min(420, root.width - 48)
        TamrikSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "exclamationmark.triangle"
            size: 22
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Could not render splat export")
            color: "white"
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: root.message
            color: Qt.rgba(1, 1, 1, 0.62)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
        }
    }
}
