import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// A reason code's short label in a tinted capsule.
Rectangle {
    id: chip
    property string title
    property string colorName
    readonly property color tint: DiagnosticStateColors.color(colorName)
    implicitWidth: chipText.implicitWidth + 14
    implicitHeight: 22
    radius: 11
    color: Qt.alpha(tint, 0.14)
    border.width: 1
    border.color: Qt.alpha(tint, 0.34)
    Text {
        id: chipText
        textFormat: Text.PlainText
        objectName: "reasonChipText"
        anchors.centerIn: parent
        text: chip.title
        font.pixelSize: TamrikTheme.captionSize
        font.bold: true
        color: chip.tint
    }
}
