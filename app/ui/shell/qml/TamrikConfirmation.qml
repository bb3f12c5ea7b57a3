import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// A modal confirmation over the window: title, message, a destructive confirm button (when
// `showsConfirm`) and a cancel button. Closing it in any way counts as cancel.
Popup {
    id: dialog
    property string title
    property string message
    property string confirmTitle
    property string cancelTitle: "Cancel"
    property bool showsConfirm: true
    // Names in the title and message (files and folders) that are never broken inside: one wider
    // than a line is shortened in its middle, a folder's path breaks only after a "/".
    property var unbrokenNames: []
    signal confirmed()
    signal cancelled()

    // Whether the model asks for the dialog; the popup follows it.
    property bool shown: false
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    property bool answered: false
    onAboutToShow: answered = false
    onClosed: if (!answered) dialog.cancelled()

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
            objectName: "confirmationTitle"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: TamrikTheme.withFittedNames(dialog.title, dialog.unbrokenNames, font, width)
            wrapMode: Text.Wrap
            font.pixelSize: TamrikTheme.title3Size
            font.weight: Font.DemiBold
            color: TamrikTheme.primaryText
        }
        Text {
            objectName: "confirmationMessage"
            Layout.fillWidth: true
            text: TamrikTheme.withFittedNames(dialog.message, dialog.unbrokenNames, font, width)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: TamrikTheme.bodySize
            color: TamrikTheme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            spacing: 10
            TamrikSecondaryButton {
                objectName: "confirmationCancel"
                text: dialog.cancelTitle
                onClicked: { dialog.answered = true; dialog.close(); dialog.cancelled() }
            }
            TamrikPrimaryButton {
                objectName: "confirmationConfirm"
                visible: dialog.showsConfirm
                isDestructive: true
                text: dialog.confirmTitle
                onClicked: { dialog.answered = true; dialog.close(); dialog.confirmed() }
            }
        }
    }
}
