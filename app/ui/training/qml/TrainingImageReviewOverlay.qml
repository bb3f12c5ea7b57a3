import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// The floating "Free View" button that leaves the photo comparison.
T.Button {
    id: control
    objectName: "freeViewButton"
    signal exitInspector()
    text: "Free View"
    implicitWidth: contentItem.implicitWidth + 20
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    onClicked: exitInspector()
    contentItem: Row {
        spacing: 5
        TamrikSymbol {
            name: "viewfinder"
            size: TamrikTheme.captionSize + 2
            color: Qt.rgba(1, 1, 1, control.enabled ? 0.9 : 0.42)
            height: parent.height
        }
        Text {
            textFormat: Text.PlainText
            text: control.text
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, control.enabled ? 0.9 : 0.42)
            height: parent.height
            verticalAlignment: Text.AlignVCenter
        }
    }
    background: Rectangle {
        radius: 7
        color: Qt.rgba(0, 0, 0, control.down ? 0.76 : 0.58)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }
    TamrikHoverEffect { isEnabled: control.enabled; cornerRadius: 7 }
    ToolTip.visible: hovered
    ToolTip.text: "Return to free splat navigation"
    ToolTip.delay: 600
}
