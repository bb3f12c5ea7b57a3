import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The new-project sheet. Its presenter opens and closes it; the name lives in the model.
Popup {
    id: sheet
    property var model
    property bool dark: true

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 460
    anchors.centerIn: Overlay.overlay
    padding: 24
    onOpened: nameField.forceActiveFocus()
    background: Rectangle {
        radius: 12
        color: sheet.dark ? "#1d1f22" : "#fbf9f4"
        border.color: sheet.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            text: "New Project"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: sheet.dark ? "white" : "black"
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Name the scene. You can add video or photos after it opens."
            color: sheet.dark ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0, 0, 0, 0.7)
        }
        TextField {
            id: nameField
            objectName: "projectNameField"
            Layout.fillWidth: true
            placeholderText: "Project name"
            text: sheet.model ? sheet.model.projectName : ""
            onTextEdited: sheet.model.projectName = text
            // Submitting the field does nothing by itself; Return is the Create button's key.
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            Button {
                objectName: "cancelNewProject"
                text: "Cancel"
                onClicked: sheet.model.cancel()
            }
            Button {
                objectName: "createNewProject"
                text: "Create"
                highlighted: true
                enabled: sheet.model ? sheet.model.canCreate : false
                onClicked: sheet.model.create()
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
