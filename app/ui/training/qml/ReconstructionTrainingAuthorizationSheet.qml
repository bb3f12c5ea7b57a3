import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// The training authorization sheet: names the doubt about the reconstruction, offers to go back
// and review it, and offers to train anyway (an unsafe result must be acknowledged first). It is
// shown while its model holds a prompt; neither the sheet nor its buttons close it.
Popup {
    id: sheet
    property TrainingAuthorizationSheetModel sheetModel
    readonly property color accentColor: sheetModel && sheetModel.isUnsafe ? TamrikTheme.systemRed
                                                                           : TamrikTheme.systemOrange

    visible: sheetModel !== null && sheetModel.isPresented
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: T.Overlay.overlay
    width: 390
    padding: 18

    background: Rectangle {
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
        radius: 12
    }

    contentItem: ColumnLayout {
        objectName: "authorizationSheetContent"
        spacing: 16
        // One element for assistive technology, holding the texts and controls below.
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.sheetModel ? sheet.sheetModel.title : ""
        Accessible.description: sheet.sheetModel ? sheet.sheetModel.message : ""

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            Rectangle {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                Layout.alignment: Qt.AlignTop
                radius: 9
                color: Qt.rgba(sheet.accentColor.r, sheet.accentColor.g, sheet.accentColor.b, 0.11)
                Accessible.ignored: true

                TamrikSymbol {
                    objectName: "authorizationSheetSymbol"
                    anchors.centerIn: parent
                    name: sheet.sheetModel ? sheet.sheetModel.symbol : ""
                    size: 18
                    font.weight: Font.DemiBold
                    color: sheet.accentColor
                }
            }

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true

                Text {
                    textFormat: Text.PlainText
                    objectName: "authorizationSheetTitle"
                    Layout.fillWidth: true
                    text: sheet.sheetModel ? sheet.sheetModel.title : ""
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.bodySize
                    font.weight: Font.DemiBold
                    color: TamrikTheme.primaryText
                    wrapMode: Text.WordWrap
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "authorizationSheetMessage"
                    Layout.fillWidth: true
                    text: sheet.sheetModel ? sheet.sheetModel.message : ""
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                    wrapMode: Text.WordWrap
                }
            }
        }

        CheckBox {
            id: acknowledgement
            objectName: "authorizationSheetAcknowledgement"
            visible: sheet.sheetModel !== null && sheet.sheetModel.isUnsafe
            Layout.fillWidth: true
            checked: sheet.sheetModel !== null && sheet.sheetModel.acknowledgesUnsafeResult
            onToggled: sheet.sheetModel.acknowledgesUnsafeResult = checked
            text: sheet.sheetModel ? sheet.sheetModel.acknowledgementText : ""
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            padding: 0
            spacing: 8

            indicator: Rectangle {
                implicitWidth: 16
                implicitHeight: 16
                x: acknowledgement.leftPadding
                y: acknowledgement.topPadding + (acknowledgement.availableHeight - height) / 2
                radius: 4
                color: acknowledgement.checked ? TamrikTheme.accent : "transparent"
                border.width: acknowledgement.checked ? 0 : 1
                border.color: TamrikTheme.secondaryText

                TamrikSymbol {
                    anchors.centerIn: parent
                    visible: acknowledgement.checked
                    name: "checkmark"
                    size: 13
                    color: "white"
                }
            }
            contentItem: Text {
                textFormat: Text.PlainText
                leftPadding: acknowledgement.indicator.width + acknowledgement.spacing
                text: acknowledgement.text
                font: acknowledgement.font
                color: TamrikTheme.primaryText
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignVCenter
            }
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            TamrikSecondaryButton {
                objectName: "authorizationSheetReview"
                text: sheet.sheetModel ? sheet.sheetModel.reviewTitle : ""
                isFilled: false
                onClicked: sheet.sheetModel.reviewResult()
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            TamrikPrimaryButton {
                objectName: "authorizationSheetContinue"
                text: sheet.sheetModel ? sheet.sheetModel.continueTitle : ""
                symbol: "play.fill"
                enabled: sheet.sheetModel !== null && sheet.sheetModel.continueEnabled
                onClicked: sheet.sheetModel.continueTraining()
            }
        }
    }
}
