import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings panel over the detail area.
Rectangle {
    id: root
    property var model
    property bool dark: true
    readonly property color textColor: dark ? "white" : "black"
    readonly property color mutedColor: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    color: dark ? Qt.rgba(0.035, 0.037, 0.040, 1) : Qt.rgba(0.968, 0.960, 0.935, 1)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 36
        spacing: 18

        Label {
            text: "Settings"
            font.pixelSize: 30
            font.weight: Font.DemiBold
            color: root.textColor
        }

        Label { text: "Appearance"; color: root.mutedColor }
        RowLayout {
            spacing: 8
            Repeater {
                model: [ { mode: "system", title: "System" }, { mode: "light", title: "Light" }, { mode: "dark", title: "Dark" } ]
                Button {
                    required property var modelData
                    text: modelData.title
                    checkable: true
                    checked: root.model && root.model.appearance.mode === modelData.mode
                    onClicked: root.model.appearance.mode = modelData.mode
                }
            }
        }

        Switch {
            text: "Ask before training partial reconstructions"
            checked: root.model ? root.model.confirmBeforePartialTraining : true
            onToggled: root.model.confirmBeforePartialTraining = checked
        }
        Switch {
            text: "Share diagnostics"
            checked: root.model ? root.model.shareDiagnostics : false
            onToggled: root.model.shareDiagnostics = checked
        }

        Label { text: "Account"; color: root.mutedColor }
        RowLayout {
            spacing: 12
            Label {
                text: root.model && root.model.accountController.isSignedIn
                      ? "Signed in as " + root.model.accountController.accountEmail : "Not signed in"
                color: root.textColor
            }
            Button {
                text: "Sign Out"
                visible: root.model ? root.model.accountController.isSignedIn : false
                onClicked: root.model.accountController.signOut()
            }
        }

        Label { text: "Updates"; color: root.mutedColor }
        RowLayout {
            spacing: 12
            Label {
                text: root.model ? root.model.softwareUpdateController.statusMessage : ""
                color: root.textColor
            }
            Button {
                text: "Check for Updates..."
                enabled: root.model ? root.model.softwareUpdateController.canCheckForUpdates : false
                onClicked: root.model.softwareUpdateController.checkForUpdates()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
