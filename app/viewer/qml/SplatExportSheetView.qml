import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Viewer

// The export sheet: the formats to choose from, the file name that will be proposed, and the
// export's progress or error.
Popup {
    id: sheet
    property SplatViewWorkspaceModel workspace
    readonly property bool dark: TamrikTheme.dark
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    objectName: "exportSheet"
    modal: true
    visible: workspace ? workspace.isShowingExportSheet : false
    closePolicy: workspace && workspace.isExporting ? Popup.NoAutoClose : Popup.CloseOnEscape
    onClosed: if (workspace && workspace.isShowingExportSheet) workspace.cancelExportSheet()
    width: 520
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
                text: "Export Splat"
                color: TamrikTheme.primaryText
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.title2Size
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                objectName: "exportFileName"
                Layout.fillWidth: true
                text: sheet.workspace ? sheet.workspace.exportSheetFileName : ""
                color: sheet.secondary
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                elide: Text.ElideMiddle
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(368, formats.implicitHeight + 2)
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            enabled: sheet.workspace ? !sheet.workspace.isExporting : false
            clip: true
            Column {
                id: formats
                x: 1
                y: 1
                width: sheet.availableWidth - 14
                spacing: 8
                Repeater {
                    model: sheet.workspace ? sheet.workspace.exportFormatRows : []
                    SplatExportFormatRow {
                        required property var modelData
                        objectName: "formatRow_" + modelData.format
                        width: formats.width
                        format: modelData.format
                        title: modelData.title
                        summary: modelData.summary
                        tag: modelData.tag
                        symbol: modelData.symbol
                        isSelected: sheet.workspace.selectedExportFormat === modelData.format
                        unavailableReason: sheet.workspace.unavailableExportFormats[modelData.format] || ""
                        enabled: !sheet.workspace.isExporting && unavailableReason.length === 0
                        onClicked: sheet.workspace.selectExportFormat(modelData.format)
                    }
                }
            }
        }
        SplatSheetStatusRow {
            objectName: "exportStatus"
            Layout.fillWidth: true
            visible: sheet.workspace ? sheet.workspace.exportStatusMessage.length > 0 : false
            message: sheet.workspace ? sheet.workspace.exportStatusMessage : ""
            isWorking: sheet.workspace ? sheet.workspace.isExporting : false
            isError: sheet.workspace ? sheet.workspace.exportStatusIsError : false
        }
        RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            TamrikSecondaryButton {
                objectName: "exportCancel"
                text: "Cancel"
                isFilled: false
                enabled: !sheet.workspace.isExporting
                onClicked: sheet.workspace.cancelExportSheet()
            }
            TamrikPrimaryButton {
                objectName: "exportButton"
                text: sheet.workspace.isExporting ? "Exporting" : "Export"
                symbol: "square.and.arrow.up"
                enabled: !sheet.workspace.isExporting
                onClicked: sheet.workspace.startExport()
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && !sheet.workspace.isExporting
        onActivated: sheet.workspace.startExport()
    }
}
