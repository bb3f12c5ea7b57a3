import QtQuick
import OrvaleTamrik.Theme

// The idle state: no splat yet.
Rectangle {
    id: root
    color: "black"
    Column {
        anchors.centerIn: parent
        spacing: 8
        opacity: 0.84
        TamrikSpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Waiting for first splat preview")
            color: "white"
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
        }
    }
}
