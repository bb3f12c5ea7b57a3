import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// "Capture" and a menu of the report's captures; choosing one writes its id to the selection.
RowLayout {
    id: picker
    required property DiagnosticReportModel model
    spacing: 8

    Text {
        textFormat: Text.PlainText
        text: "Capture"
        font.pixelSize: TamrikTheme.calloutSize
        color: TamrikTheme.secondaryText
    }
    Rectangle {
        id: label
        objectName: "capturePickerLabel"
        Layout.maximumWidth: 360
        Layout.preferredWidth: Math.min(360, labelRow.implicitWidth + 20)
        implicitHeight: 34
        radius: 8
        color: TamrikTheme.reviewPanel
        border.width: 1
        border.color: TamrikTheme.reviewPanelBorder
        RowLayout {
            id: labelRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 6
            TamrikSymbol {
                name: picker.model.shownSource.symbol || ""
                size: TamrikTheme.calloutSize + 2
            }
            Text {
                textFormat: Text.PlainText
                objectName: "capturePickerText"
                Layout.fillWidth: true
                text: picker.model.shownSource.displayName || ""
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: TamrikTheme.calloutSize
                font.bold: true
                color: TamrikTheme.primaryText
            }
            TamrikSymbol { name: "chevron.down"; size: TamrikTheme.calloutSize; color: TamrikTheme.secondaryText }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            hoverEnabled: true
            onClicked: menu.popup(label, 0, label.height + 4)
            ToolTip.visible: containsMouse
            ToolTip.text: "Choose a capture"
            ToolTip.delay: 600
        }
        TamrikHoverEffect { isEnabled: true; isProminent: false; cornerRadius: 8 }
        Menu {
            id: menu
            objectName: "capturePickerMenu"
            Repeater {
                model: picker.model.sources
                delegate: MenuItem {
                    id: row
                    required property var modelData
                    objectName: "capturePickerRow"
                    text: modelData.displayName
                    onTriggered: picker.model.selectedSourceID = modelData.id
                    // The capture's kind symbol in front of its name, as in the label.
                    contentItem: RowLayout {
                        spacing: 6
                        TamrikSymbol {
                            objectName: "capturePickerRowSymbol"
                            name: row.modelData.symbol || ""
                            size: TamrikTheme.calloutSize + 2
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: row.text
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: TamrikTheme.calloutSize
                            color: TamrikTheme.primaryText
                        }
                    }
                }
            }
        }
    }
    Item { Layout.fillWidth: true }
}
