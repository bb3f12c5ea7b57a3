import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// The large-dataset advisory: the workload of a large capture, the recommendation of cloud
// processing, and the three answers. Its presenter opens and closes it and acts on the answer.
Popup {
    id: sheet
    // The workload sentence of the advisory.
    property string workloadSummary
    signal cancelRequested()
    signal continueLocallyRequested()
    signal useCloudRequested()

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 520
    anchors.centerIn: Overlay.overlay
    padding: 22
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
        Accessible.role: Accessible.Dialog
        Accessible.name: "Large dataset"
        contentItem: Column {
            spacing: 18
            Row {
                width: parent.width
                spacing: 12
                Rectangle {
                    width: 36
                    height: 36
                    radius: 9
                    color: Qt.rgba(TamrikTheme.systemOrange.r, TamrikTheme.systemOrange.g, TamrikTheme.systemOrange.b, 0.11)
                    TamrikSymbol {
                        anchors.centerIn: parent
                        name: "exclamationmark.triangle.fill"
                        size: TamrikTheme.title3Size + 5
                        color: TamrikTheme.systemOrange
                    }
                }
                Column {
                    width: parent.width - 48
                    spacing: 5
                    Text {
                        textFormat: Text.PlainText
                        text: "Large dataset"
                        font.pixelSize: TamrikTheme.title2Size
                        font.weight: Font.Bold
                        color: TamrikTheme.primaryText
                    }
                    Text {
                        objectName: "workloadSummary"
                        width: parent.width
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: sheet.workloadSummary
                        font.pixelSize: TamrikTheme.calloutSize
                        color: MediaColors.secondaryText
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: cloudBox.height + 28
                radius: 8
                color: MediaColors.well
                border.width: 1
                border.color: MediaColors.hairline
                Column {
                    id: cloudBox
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 8
                    Row {
                        spacing: 6
                        TamrikSymbol {
                            name: "cloud.fill"
                            size: TamrikTheme.bodySize + 4
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "Cloud recommended"
                            font.pixelSize: TamrikTheme.bodySize
                            font.weight: Font.DemiBold
                            color: TamrikTheme.primaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        wrapMode: Text.Wrap
                        // This platform's machine is a computer, not a Mac.
                        text: "Cloud processing is better suited to larger jobs. You can continue locally, but it may take a long time or stop if this computer runs low on memory."
                        font.pixelSize: TamrikTheme.calloutSize
                        color: MediaColors.secondaryText
                    }
                }
            }
            Item {
                width: parent.width
                height: 42
                TamrikSecondaryButton {
                    objectName: "advisoryCancel"
                    text: "Cancel"
                    activeFocusOnTab: true
                    onClicked: sheet.cancelRequested()
                }
                Row {
                    anchors.right: parent.right
                    spacing: 10
                    TamrikSecondaryButton {
                        objectName: "advisoryContinueLocally"
                        text: "Continue Locally"
                        activeFocusOnTab: true
                        onClicked: sheet.continueLocallyRequested()
                    }
                    TamrikPrimaryButton {
                        objectName: "advisoryUseCloud"
                        text: "Use Cloud"
                        symbol: "cloud.fill"
                        activeFocusOnTab: true
                        onClicked: sheet.useCloudRequested()
                    }
                }
            }
        }
    }
    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened
        onActivated: sheet.cancelRequested()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.useCloudRequested()
    }
}
