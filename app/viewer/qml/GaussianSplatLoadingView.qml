import QtQuick
import OrvaleTamrik.Theme

// Shown while a checkpoint loads and no splat is on screen.
Rectangle {
    id: root
    property string fileName
    color: "black"
    Column {
        anchors.centerIn: parent
        spacing: 8
        TamrikSpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Loading Gaussian splats")
            color: "white"
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.fileName
            color: Qt.rgba(1, 1, 1, 0.58)
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
        }
    }
}
