import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Viewer

// The upload sheet: the asset's name and the upload's progress or error.
Popup {
    id: sheet
    property SplatViewWorkspaceModel workspace
    readonly property bool dark: TamrikTheme.dark
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    objectName: "uploadSheet"
    modal: true
    visible: workspace ? workspace.isShowingUploadSheet : false
    closePolicy: workspace && workspace.isUploading ? Popup.NoAutoClose : Popup.CloseOnEscape
    onClosed: if (workspace && workspace.isShowingUploadSheet) workspace.cancelUploadSheet()
    onOpened: nameField.forceActiveFocus()
    width: 460
    anchors.centerIn: Overlay.overlay
    padding: 24
    background: Rectangle {
        radius: 12
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 18
        ColumnLayout {
            spacing: 6
            Text {
                textFormat: Text.PlainText
                text: "Upload Splat"
                color: TamrikTheme.primaryText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.title2Size
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Name this asset before it is added to Orvale Tamrik."
                color: sheet.secondary
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                wrapMode: Text.Wrap
            }
        }
        ColumnLayout {
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: "Asset name"
                color: TamrikTheme.primaryText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 44
                radius: 8
                color: sheet.dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035)
                border.width: 1
                border.color: sheet.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    TextField {
                        id: nameField
                        objectName: "uploadName"
                        Layout.fillWidth: true
                        placeholderText: "Splat name"
                        text: sheet.workspace ? sheet.workspace.uploadDraftName : ""
                        onTextEdited: sheet.workspace.uploadDraftName = text
                        enabled: sheet.workspace ? !sheet.workspace.isUploading : false
                        color: TamrikTheme.primaryText
                        placeholderTextColor: sheet.secondary
                        font.family: TamrikTheme.fontFamily
                        font.pixelSize: TamrikTheme.title3Size
                        background: Item {}
                        Accessible.name: "Asset name"
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: ".sog"
                        color: sheet.secondary
                        font.family: TamrikTheme.fontFamily
                        font.pixelSize: TamrikTheme.calloutSize
                    }
                }
            }
        }
        SplatSheetStatusRow {
            objectName: "uploadStatus"
            Layout.fillWidth: true
            visible: sheet.workspace ? sheet.workspace.uploadStatusMessage.length > 0 : false
            message: sheet.workspace ? sheet.workspace.uploadStatusMessage : ""
            isWorking: sheet.workspace ? sheet.workspace.isUploading : false
            isError: sheet.workspace ? sheet.workspace.uploadStatusIsError : false
        }
        RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            TamrikSecondaryButton {
                objectName: "uploadSignIn"
                visible: sheet.workspace ? sheet.workspace.uploadNeedsSignIn : false
                text: "Sign In"
                isFilled: false
                onClicked: sheet.workspace.signInAgain()
            }
            TamrikSecondaryButton {
                objectName: "uploadCancel"
                text: "Cancel"
                isFilled: false
                enabled: !sheet.workspace.isUploading
                onClicked: sheet.workspace.cancelUploadSheet()
            }
            TamrikPrimaryButton {
                objectName: "uploadButton"
                text: sheet.workspace.isUploading ? "Uploading" : "Upload"
                enabled: sheet.workspace.canUpload
                onClicked: sheet.workspace.startUpload()
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && sheet.workspace.canUpload
        onActivated: sheet.workspace.startUpload()
    }
}
