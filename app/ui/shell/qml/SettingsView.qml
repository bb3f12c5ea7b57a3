import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The settings: the account, the version and updates, the partial-reconstruction confirmation,
// diagnostics sharing and the appearance, on one panel. Every control acts at once.
Rectangle {
    id: root
    property var model
    readonly property var account: model ? model.accountController : null
    readonly property var updates: model ? model.softwareUpdateController : null

    color: TamrikTheme.windowBackground
    onVisibleChanged: if (visible && model) model.viewAppeared()

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.pixelSize: TamrikTheme.calloutSize
        font.weight: Font.DemiBold
        color: TamrikTheme.primaryText
    }
    component Secondary: Text {
        textFormat: Text.PlainText
        font.pixelSize: TamrikTheme.calloutSize
        color: TamrikTheme.secondaryText
        wrapMode: Text.WordWrap
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: TamrikTheme.hairline
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 68
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: Math.max(34, (parent.width - width) / 2)
            y: 34
            width: 520 + 48
            spacing: 24

            Text {
                textFormat: Text.PlainText
                text: "Settings"
                font.pixelSize: 32
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
            }

            TamrikPanel {
                objectName: "settingsPanel"
                padding: 24
                Layout.fillWidth: true

                ColumnLayout {
                    width: 520
                    spacing: 18

                    // Header
                    RowLayout {
                        spacing: 14
                        TamrikLogoMark { size: 34; isOnDarkSurface: false }
                        ColumnLayout {
                            spacing: 4
                            Text {
                                textFormat: Text.PlainText
                                text: "Orvale Tamrik"
                                font.pixelSize: TamrikTheme.title3Size
                                font.weight: Font.DemiBold
                                color: TamrikTheme.primaryText
                            }
                            Secondary { text: "Kelvrane" }
                        }
                    }
                    Divider {}

                    // Beta note
                    RowLayout {
                        spacing: 10
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Beta. Local processing may occasionally stop or crash."
                        TamrikBetaBadge { isOnDarkSurface: false }
                        Secondary { text: "Local processing may occasionally stop or crash."; Layout.fillWidth: true }
                    }
                    Divider {}

                    // Account
                    ColumnLayout {
                        spacing: 14
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 18
                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                SectionTitle { text: "Account" }
                                Secondary {
                                    objectName: "accountLine"
                                    Layout.fillWidth: true
                                    text: root.account && root.account.isSignedIn && root.account.accountEmail.length > 0
                                          ? root.account.accountEmail : (root.account ? root.account.statusMessage : "")
                                }
                                Secondary {
                                    objectName: "accountMemoryOnlyLine"
                                    Layout.fillWidth: true
                                    visible: root.account ? root.account.isSessionKeptInMemoryOnly === true : false
                                    text: "No keyring is available: the session lasts until Orvale Tamrik quits."
                                    font.pixelSize: TamrikTheme.footnoteSize
                                }
                            }
                            TamrikSecondaryButton {
                                objectName: "accountButton"
                                readonly property bool signedIn: root.account ? root.account.isSignedIn : false
                                readonly property bool working: root.account ? root.account.isWorking : false
                                text: signedIn ? "Sign Out" : (working ? "Cancel" : "Sign In")
                                showsProgress: working && !signedIn
                                labelSpacing: 8
                                labelColor: signedIn ? TamrikTheme.errorText : TamrikTheme.primaryText
                                onClicked: {
                                    if (signedIn) root.account.signOut()
                                    else if (working) root.account.cancelSignIn()
                                    else root.account.startSignIn()
                                }
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "accountError"
                            visible: root.account ? root.account.lastErrorMessage.length > 0 : false
                            Layout.fillWidth: true
                            text: root.account ? root.account.lastErrorMessage : ""
                            font.pixelSize: TamrikTheme.footnoteSize
                            color: TamrikTheme.errorText
                            wrapMode: Text.WordWrap
                        }
                    }
                    Divider {}

                    // Version and updates
                    ColumnLayout {
                        spacing: 12
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 18
                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                SectionTitle { text: "Version" }
                                Secondary {
                                    objectName: "versionLine"
                                    Layout.fillWidth: true
                                    text: "Version " + (root.updates ? root.updates.currentVersion : "0")
                                }
                            }
                            TamrikSecondaryButton {
                                objectName: "checkButton"
                                Layout.minimumWidth: 52
                                readonly property bool checking: root.updates ? root.updates.isCheckingForUpdates : false
                                text: checking ? "" : "Check"
                                showsProgress: checking
                                enabled: root.updates ? root.updates.canCheckForUpdates : false
                                onClicked: root.updates.checkForUpdates()
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 18
                            Text {
                                textFormat: Text.PlainText
                                text: "Updates"
                                font.pixelSize: TamrikTheme.calloutSize
                                font.weight: Font.Medium
                                color: TamrikTheme.primaryText
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "updateStatus"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignRight
                                wrapMode: Text.WordWrap
                                text: root.updates ? root.updates.statusMessage : ""
                                font.pixelSize: TamrikTheme.calloutSize
                                color: TamrikTheme.secondaryText
                                opacity: root.updates && root.updates.canCheckForUpdates ? 1 : 0.75
                            }
                        }
                    }
                    Divider {}

                    // Partial reconstructions
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Confirm partial reconstructions"
                            font.pixelSize: TamrikTheme.calloutSize
                            font.weight: Font.Medium
                            color: TamrikTheme.primaryText
                        }
                        TamrikSwitch {
                            objectName: "confirmPartialSwitch"
                            checked: root.model ? root.model.confirmBeforePartialTraining : true
                            onToggled: root.model.confirmBeforePartialTraining = checked
                            Accessible.name: "Confirm partial reconstructions"
                            Accessible.description: "Ask before training a safe partial result. Unsafe results always require confirmation."
                            ToolTip.visible: hovered
                            ToolTip.delay: 700
                            ToolTip.text: "Ask before training a safe partial result. Unsafe and not-recommended results always require confirmation."
                        }
                    }
                    Divider {}

                    // Diagnostics
                    ColumnLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: "Share diagnostics"
                                    font.pixelSize: TamrikTheme.calloutSize
                                    font.weight: Font.Medium
                                    color: TamrikTheme.primaryText
                                }
                                Secondary { text: "Anonymous usage and crash reports"; Layout.fillWidth: true }
                            }
                            TamrikSwitch {
                                objectName: "diagnosticsSwitch"
                                checked: root.model ? root.model.shareDiagnostics : false
                                onToggled: root.model.shareDiagnostics = checked
                                Accessible.name: "Share diagnostics"
                                Accessible.description: "Share anonymous usage diagnostics and crash reports. This stays off unless you enable it."
                                ToolTip.visible: hovered
                                ToolTip.delay: 700
                                ToolTip.text: "Share anonymous usage diagnostics and crash reports. This stays off unless you enable it."
                            }
                        }
                        Item {
                            objectName: "privacyLink"
                            implicitWidth: privacyRow.implicitWidth + 8
                            implicitHeight: privacyRow.implicitHeight + 4
                            Accessible.role: Accessible.Link
                            Accessible.name: "Privacy details"
                            Accessible.onPressAction: root.model.openPrivacyPage()
                            Row {
                                id: privacyRow
                                x: 4
                                y: 2
                                spacing: 5
                                Text {
                                    textFormat: Text.PlainText
                                    text: "Privacy details"
                                    font.pixelSize: TamrikTheme.calloutSize
                                    color: TamrikTheme.accent
                                }
                                TamrikSymbol {
                                    name: "arrow.up.right"
                                    size: TamrikTheme.captionSize
                                    color: TamrikTheme.accent
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            TapHandler { onTapped: root.model.openPrivacyPage() }
                            TamrikHoverEffect {
                                cornerRadius: 4
                                toolTip: root.model ? "Open " + root.model.privacyAddress : ""
                            }
                        }
                    }
                    Divider {}

                    // Appearance
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Appearance"
                            font.pixelSize: TamrikTheme.calloutSize
                            font.weight: Font.Medium
                            color: TamrikTheme.primaryText
                        }
                        AppearanceModeSelector {
                            objectName: "appearanceSelector"
                            selection: root.model ? root.model.appearance.mode : "system"
                            onChosen: (mode) => root.model.appearance.mode = mode
                        }
                    }
                }
            }
        }
    }
}
