import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// Asks once whether diagnostics may be shared. Only its buttons answer it (Escape does not
// close it); its presenter closes it when the consent changes.
Popup {
    id: sheet
    property var diagnosticsController
    // Kept for the window that hands its scheme in; the theme decides the colours.
    property bool dark: TamrikTheme.dark
    readonly property url privacyPage: diagnosticsController ? diagnosticsController.privacyPageURL : ""

    modal: true
    // The window behind is dimmed, so the sheet stands out in the dark scheme too.
    Overlay.modal: Rectangle { color: TamrikTheme.sheetDim }
    closePolicy: Popup.NoAutoClose
    width: 500
    anchors.centerIn: Overlay.overlay
    padding: 28
    background: Rectangle {
        radius: 12
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 18
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Help improve Orvale Tamrik"
            font.pixelSize: TamrikTheme.title2Size
            font.weight: Font.Bold
            color: TamrikTheme.primaryText
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Share anonymous crash reports and basic feature-usage diagnostics to help us fix problems. We never include project content, photos, videos, filenames, file paths, or account information. You can change this anytime in Settings."
            font.pixelSize: TamrikTheme.bodySize
            color: TamrikTheme.primaryText
        }
        AbstractButton {
            id: privacyLink
            objectName: "privacyLink"
            leftPadding: 4
            rightPadding: 4
            topPadding: 2
            bottomPadding: 2
            contentItem: Row {
                spacing: 5
                Text {
                    textFormat: Text.PlainText
                    text: "Privacy details"
                    font.pixelSize: TamrikTheme.bodySize
                    color: TamrikTheme.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
                TamrikSymbol {
                    name: "arrow.up.right"
                    size: TamrikTheme.captionSize
                    color: TamrikTheme.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle { radius: 4; color: "transparent" }
            TamrikHoverEffect { cornerRadius: 4 }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Open " + sheet.privacyPage
            onClicked: Qt.openUrlExternally(sheet.privacyPage)
        }
        RowLayout {
            spacing: 12
            TamrikSecondaryButton {
                objectName: "allowDiagnostics"
                text: "Share diagnostics"
                onClicked: sheet.diagnosticsController.allow()
            }
            TamrikSecondaryButton {
                objectName: "denyDiagnostics"
                text: "Don’t share"
                onClicked: sheet.diagnosticsController.deny()
            }
        }
    }
}
