import QtQuick
import OrvaleTamrik.Theme

// The verdict of a photo: its symbol and reason on the state's colour.
Rectangle {
    id: pill
    property int state: 0
    property string text
    property string symbol
    readonly property color stateColor: TamrikTheme.reviewStateColor(state)
    implicitWidth: row.implicitWidth + 22
    implicitHeight: 32
    radius: 8
    color: Qt.rgba(stateColor.r, stateColor.g, stateColor.b, 0.92)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        TamrikSymbol {
            name: pill.symbol
            size: 12
            font.bold: true
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            textFormat: Text.PlainText
            objectName: "pillText"
            text: pill.text
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
