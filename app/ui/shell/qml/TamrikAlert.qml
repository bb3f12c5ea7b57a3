import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// A modal alert over the window on the application's card: a title, a message and one button
// that only dismisses. Return and Escape dismiss too; however it closes, `dismissed` follows, so
// its owner can clear what raised it.
Popup {
    id: alert
    property string title
    property string message
    property string buttonTitle: "OK"
    // The names the window's tests find its pieces by.
    property alias titleName: titleText.objectName
    property alias messageName: messageText.objectName
    property alias buttonName: button.objectName
    signal dismissed()

    // Whether the owner asks for the alert; the popup follows it.
    property bool shown: false
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onOpened: button.forceActiveFocus()
    onClosed: dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 420
    padding: 22
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            id: titleText
            objectName: "alertTitle"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: alert.title
            wrapMode: Text.WordWrap
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.title3Size
            font.weight: Font.DemiBold
            color: TamrikTheme.primaryText
        }
        Text {
            id: messageText
            objectName: "alertMessage"
            Layout.fillWidth: true
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.bodySize
            color: TamrikTheme.secondaryText
        }
        TamrikPrimaryButton {
            id: button
            objectName: "alertButton"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            text: alert.buttonTitle
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: alert.close()
        }
    }
}
