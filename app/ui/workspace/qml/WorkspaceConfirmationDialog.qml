import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// A modal confirmation of the workspace: its title, its message, "Cancel" and then the
// destructive button (in system red) at the trailing end, as every question of the window places
// them. Escape cancels, focus starts on "Cancel", and however it closes the dialog reports
// `dismissed` so its owner can clear the flag that opened it.
Dialog {
    id: dialog
    // Whether the owner asks for the dialog; the dialog follows it.
    property bool shown: false
    property string message
    property string actionTitle
    // False hides the destructive button (nothing is held to act on).
    property bool showsAction: true
    signal confirmed()
    signal cancelled()
    signal dismissed()

    property bool didConfirm: false
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onAboutToShow: didConfirm = false
    onOpened: cancelButton.forceActiveFocus()
    // Escape, "Cancel" and any other close count as cancel.
    onClosed: {
        if (!didConfirm) cancelled()
        dismissed()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 420
    padding: 22
    topPadding: 20
    closePolicy: Popup.CloseOnEscape

    header: Text {
        objectName: "dialogTitle"
        text: dialog.title
        textFormat: Text.PlainText
        leftPadding: 22
        rightPadding: 22
        topPadding: 20
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.title3Size
        font.weight: Font.DemiBold
        color: TamrikTheme.primaryText
        wrapMode: Text.WordWrap
    }
    background: Rectangle {
        radius: 12
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }
    contentItem: ColumnLayout {
        spacing: 16
        Text {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.bodySize
            color: TamrikTheme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            TamrikSecondaryButton {
                id: cancelButton
                objectName: "dialogCancel"
                text: "Cancel"
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: dialog.close()
            }
            Button {
                id: actionButton
                objectName: "dialogAction"
                visible: dialog.showsAction
                text: dialog.actionTitle
                focusPolicy: Qt.StrongFocus
                implicitHeight: 34
                leftPadding: 14
                rightPadding: 14
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.bodySize
                font.weight: Font.DemiBold
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: actionButton.text
                    font: actionButton.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: actionButton.down ? Qt.darker(TamrikTheme.destructiveFill, 1.15) : TamrikTheme.destructiveFill
                    border.width: actionButton.visualFocus ? 2 : 0
                    border.color: TamrikTheme.accent
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: { dialog.didConfirm = true; dialog.close(); dialog.confirmed() }
            }
        }
    }
}
