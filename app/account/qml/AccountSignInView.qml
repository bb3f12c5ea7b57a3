import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The whole window while nobody is signed in: the brand, one button that starts the browser
// sign-in (or cancels it while it runs), and the account controller's status and last error.
Rectangle {
    id: root
    property var accountController
    // Kept for the window that hands its scheme in; the theme decides the colours.
    property bool dark: TamrikTheme.dark
    readonly property bool working: accountController ? accountController.isWorking : false
    readonly property string errorText: accountController ? accountController.lastErrorMessage : ""

    color: TamrikTheme.windowBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 26

        Item { Layout.fillHeight: true; Layout.minimumHeight: 24 }

        TamrikPanel {
            objectName: "signInPanel"
            Layout.alignment: Qt.AlignHCenter
            padding: 30
            contentWidth: 440

            ColumnLayout {
                width: 440
                spacing: 26

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    TamrikLogoMark { size: 36 }
                    ColumnLayout {
                        spacing: 3
                        Text {
                            textFormat: Text.PlainText
                            text: "KELVRANE"
                            font.pixelSize: TamrikTheme.captionSize
                            font.weight: Font.DemiBold
                            color: TamrikTheme.secondaryText
                        }
                        RowLayout {
                            spacing: 8
                            Text {
                                textFormat: Text.PlainText
                                text: "Orvale Tamrik"
                                font.pixelSize: TamrikTheme.title2Size
                                font.weight: Font.DemiBold
                                color: TamrikTheme.primaryText
                            }
                            TamrikBetaBadge {}
                        }
                    }
                    Item { Layout.fillWidth: true }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 9
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Sign in to continue"
                        font.pixelSize: 34
                        font.weight: Font.DemiBold
                        color: TamrikTheme.primaryText
                        maximumLineCount: 1
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: Math.round(34 * 0.82)
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "Local reconstruction and training need a signed-in account. You sign in once, in your browser."
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.calloutSize
                        color: TamrikTheme.secondaryText
                    }
                }

                TamrikPrimaryButton {
                    objectName: "signInButton"
                    Layout.fillWidth: true
                    symbol: "person.crop.circle.badge.checkmark"
                    showsProgress: root.working
                    labelSpacing: 9
                    text: root.working ? "Cancel Sign In" : "Sign In"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: root.working ? "Cancel browser sign in" : "Sign in with Kelvrane"
                    onClicked: {
                        if (!root.accountController) return
                        if (root.working) root.accountController.cancelSignIn()
                        else root.accountController.startSignIn()
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        textFormat: Text.PlainText
                        objectName: "signInStatus"
                        Layout.fillWidth: true
                        text: root.accountController ? root.accountController.statusMessage : ""
                        // A failure is both the status and the error: the red line says it once.
                        visible: text.length > 0 && text !== root.errorText
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.calloutSize
                        color: TamrikTheme.secondaryText
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "signInError"
                        Layout.fillWidth: true
                        visible: root.errorText.length > 0
                        text: root.errorText
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.footnoteSize
                        color: TamrikTheme.errorText
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "memoryOnlyNote"
                        Layout.fillWidth: true
                        visible: root.accountController ? root.accountController.isSessionKeptInMemoryOnly : false
                        text: "No keyring is available, so the session lasts until Orvale Tamrik quits."
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.footnoteSize
                        color: TamrikTheme.secondaryText
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "Local projects and exports stay on this computer."
            font.pixelSize: TamrikTheme.footnoteSize
            color: TamrikTheme.secondaryText
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 24 }
    }
}
