import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The bar's action button: solid ink with inverse-ink text when enabled, a quiet outlined
// fill at 44 % when not. Shows its symbol and title, or the symbol alone when `iconOnly`.
Button {
    id: control
    property string symbol
    property bool iconOnly: false
    readonly property color labelColor: enabled ? WorkspaceLook.inverseInk : WorkspaceLook.secondary

    implicitHeight: 42
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.44
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font.family: TamrikTheme.fontFamily
    font.pixelSize: TamrikTheme.calloutSize
    font.weight: Font.DemiBold
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 6
        Item { Layout.fillWidth: true; visible: !control.iconOnly }
        TamrikSymbol {
            name: control.symbol
            size: 15
            color: control.labelColor
            Layout.preferredWidth: control.iconOnly ? 24 : implicitWidth
            Layout.alignment: Qt.AlignCenter
            Layout.fillWidth: control.iconOnly
        }
        Text {
            textFormat: Text.PlainText
            visible: !control.iconOnly
            text: control.text
            font: control.font
            color: control.labelColor
            elide: Text.ElideRight
            Layout.minimumWidth: 0
        }
        Item { Layout.fillWidth: true; visible: !control.iconOnly }
    }
    background: Rectangle {
        radius: 8
        antialiasing: true
        color: !control.enabled ? WorkspaceLook.quietFill
             : control.down ? WorkspaceLook.faded(WorkspaceLook.ink, 0.78) : WorkspaceLook.ink
        border.width: control.enabled ? (control.visualFocus ? 2 : 0) : 1
        border.color: control.visualFocus ? WorkspaceLook.accent : WorkspaceLook.hairline
    }
    TamrikHoverEffect {
        isEnabled: control.enabled
        isProminent: control.enabled
        cornerRadius: 8
    }
}
