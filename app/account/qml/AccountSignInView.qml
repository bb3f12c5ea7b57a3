import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The sign-in screen. Browser sign-in is not part of this version yet, and the view says so.
Rectangle {
    id: root
    property var accountController
    property bool dark: true
    readonly property color textColor: dark ? "white" : "black"

    color: "transparent"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 72, 460)
        spacing: 14

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Orvale Tamrik"
            font.pixelSize: 40
            font.weight: Font.DemiBold
            color: root.textColor
        }
        Label {
            objectName: "signInUnavailable"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Sign-in is not available in this version yet."
            font.pixelSize: 17
            color: Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.6)
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: "Sign In"
            enabled: root.accountController ? root.accountController.isSignInAvailable : false
            onClicked: root.accountController.startSignIn()
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            visible: text.length > 0
            text: root.accountController ? root.accountController.lastErrorMessage : ""
            color: "#d9534f"
        }
    }
}
