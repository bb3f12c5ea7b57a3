import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// A health score as a coloured capsule: "Good", "Review" or "Retake".
Rectangle {
    id: pill
    property string label
    property string colorName
    implicitWidth: pillText.implicitWidth + 20
    implicitHeight: 28
    radius: height / 2
    color: DiagnosticStateColors.color(colorName)
    Text {
        id: pillText
        textFormat: Text.PlainText
        objectName: "scorePillText"
        anchors.centerIn: parent
        text: pill.label
        font.pixelSize: TamrikTheme.calloutSize
        font.bold: true
        color: "white"
    }
}
