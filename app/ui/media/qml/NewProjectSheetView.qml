import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// The new-project sheet. Its presenter opens and closes it; the name lives in the model.
Popup {
    id: sheet
    property var model
    // Kept for presenters that set it; the colours follow the theme.
    property bool dark: TamrikTheme.dark

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 460
    anchors.centerIn: Overlay.overlay
    padding: 22
    onOpened: nameField.forceActiveFocus()
    // The workspace stays in sight behind the sheet, set back; the sheet's own solid colour
    // lies behind its panel.
    Overlay.modal: Rectangle { color: TamrikTheme.sheetDim }
    background: Rectangle {
        radius: 12
        color: MediaColors.backdrop
        border.width: 1
        border.color: TamrikTheme.hairline
    }

    contentItem: TamrikPanel {
        padding: 24
        contentItem: Column {
            spacing: 18
            Column {
                width: parent.width
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    text: "New Project"
                    font.pixelSize: TamrikTheme.title2Size
                    font.weight: Font.DemiBold
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Name the scene. You can add video or photos after it opens."
                    font.pixelSize: TamrikTheme.calloutSize
                    color: MediaColors.secondaryText
                }
            }
            TextField {
                id: nameField
                objectName: "projectNameField"
                width: parent.width
                height: 44
                leftPadding: 12
                rightPadding: 12
                placeholderText: "Project name"
                placeholderTextColor: MediaColors.secondaryText
                font.pixelSize: TamrikTheme.title3Size
                color: TamrikTheme.primaryText
                text: sheet.model ? sheet.model.projectName : ""
                onTextEdited: sheet.model.projectName = text
                // Submitting the field does nothing by itself; Return is the Create button's key.
                background: Rectangle {
                    radius: 8
                    color: MediaColors.well
                    border.width: nameField.activeFocus ? 2 : 1
                    border.color: nameField.activeFocus ? TamrikTheme.accent : MediaColors.hairline
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                TamrikSecondaryButton {
                    objectName: "cancelNewProject"
                    text: "Cancel"
                    activeFocusOnTab: true
                    onClicked: sheet.model.cancel()
                }
                TamrikPrimaryButton {
                    objectName: "createNewProject"
                    text: "Create"
                    activeFocusOnTab: true
                    enabled: sheet.model ? sheet.model.canCreate : false
                    onClicked: sheet.model.create()
                }
            }
        }
    }
    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened
        onActivated: sheet.model.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.model.create()
    }
}
