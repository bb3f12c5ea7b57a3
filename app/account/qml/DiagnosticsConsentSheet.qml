import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks once whether diagnostics may be shared. Only its buttons answer it; its presenter closes
// it when the consent changes.
Popup {
    id: sheet
    property var diagnosticsController
    property bool dark: true

    modal: true
    closePolicy: Popup.NoAutoClose
    width: 500
    anchors.centerIn: Overlay.overlay
    padding: 24
    background: Rectangle {
        radius: 12
        color: sheet.dark ? "#1d1f22" : "#fbf9f4"
        border.color: sheet.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            text: "Share diagnostics?"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: sheet.dark ? "white" : "black"
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Crash reports and anonymous usage statistics help improve Orvale Tamrik. Nothing is sent unless you allow it, and you can change this in Settings."
            color: sheet.dark ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0, 0, 0, 0.7)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            Button {
                objectName: "denyDiagnostics"
                text: "Don’t share"
                onClicked: sheet.diagnosticsController.deny()
            }
            Button {
                objectName: "allowDiagnostics"
                text: "Share diagnostics"
                highlighted: true
                onClicked: sheet.diagnosticsController.allow()
            }
        }
    }
}
