import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The window of the user's update check: checking, downloading the archive with its progress,
// a verified update ("Show in Folder" / "Later"), up to date, or the failure. It shows whatever
// the update controller's window state says and closes when that state is empty.
Popup {
    id: window
    property var updateController
    readonly property string state: updateController ? updateController.updateWindowState : ""

    visible: state.length > 0
    modal: true
    // The window behind is dimmed, so the sheet stands out in the dark scheme too.
    Overlay.modal: Rectangle { color: TamrikTheme.sheetDim }
    // Takes the keyboard while open, so Escape closes it.
    focus: true
    closePolicy: Popup.CloseOnEscape
    onClosed: if (updateController && state.length > 0) updateController.dismissUpdateWindow()
    width: 440
    anchors.centerIn: Overlay.overlay
    padding: 28
    background: Rectangle {
        radius: 12
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 16
        RowLayout {
            spacing: 14
            TamrikLogoMark { size: 36 }
            Text {
                textFormat: Text.PlainText
                objectName: "updateWindowTitle"
                Layout.fillWidth: true
                text: window.updateController ? window.updateController.updateWindowTitle : ""
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.title3Size
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
            }
            TamrikSpinner { visible: window.state === "checking" || window.state === "downloading"; width: 18; height: 18 }
        }
        Rectangle {
            objectName: "updateWindowProgress"
            Layout.fillWidth: true
            visible: window.state === "downloading"
            implicitHeight: 6
            radius: 3
            color: TamrikTheme.controlFill
            Rectangle {
                width: parent.width * (window.updateController ? window.updateController.updateWindowProgress : 0)
                height: parent.height
                radius: parent.radius
                color: TamrikTheme.accent
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "updateWindowMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: window.updateController ? window.updateController.updateWindowMessage : ""
            wrapMode: Text.WordWrap
            font.pixelSize: TamrikTheme.calloutSize
            color: window.state === "failed" ? TamrikTheme.errorText : TamrikTheme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            TamrikSecondaryButton {
                objectName: "updateLater"
                // While the check runs the window can only be put away: the check goes on.
                text: window.state === "available" ? "Later"
                      : (window.state === "checking" || window.state === "downloading") ? "Hide" : "OK"
                onClicked: window.updateController.dismissUpdateWindow()
            }
            TamrikPrimaryButton {
                objectName: "updateShowInFolder"
                visible: window.state === "available"
                text: "Show in Folder"
                onClicked: window.updateController.showUpdateInFolder()
            }
        }
    }
}
