import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import OrvaleTamrik.Account
import OrvaleTamrik.Media
import OrvaleTamrik.Shell
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The application's one window. Everything it shows comes from `model` (MainWindowModel).
ApplicationWindow {
    id: window
    required property var model

    title: "Orvale Tamrik"
    width: 1560
    height: 900
    visible: true
    color: model.windowBackgroundColor

    // Every themed view draws from the scheme the appearance mode gives.
    Binding {
        target: TamrikTheme
        property: "dark"
        value: window.model.isDark
    }

    palette.window: model.windowBackgroundColor
    palette.windowText: model.primaryTextColor
    palette.text: model.primaryTextColor
    palette.base: model.isDark ? "#1d1f22" : "#fbf9f4"
    palette.button: model.isDark ? "#2a2d31" : "#e7e3d8"
    palette.buttonText: model.primaryTextColor
    // A selection keeps the text's own colour on a tint of the accent (light) or on the accent
    // (dark); the open panel's fallback rows blend this tint into their background, and white
    // text on that pale row would vanish.
    palette.highlight: model.isDark ? "#3f7fdb" : "#b9d4f6"
    palette.highlightedText: model.primaryTextColor
    palette.placeholderText: model.secondaryTextColor
    palette.light: model.isDark ? "#3a3d42" : "#ffffff"
    palette.mid: model.isDark ? "#4a4d52" : "#b8b3a6"
    palette.dark: model.isDark ? "#151719" : "#8f8a7d"

    menuBar: MenuBar {
        background: Rectangle { color: window.model.windowBackgroundColor }
        Menu {
            title: "Orvale Tamrik"
            MenuItem {
                text: "Check for Updates..."
                enabled: window.model.softwareUpdateController.canCheckForUpdates
                onTriggered: window.model.softwareUpdateController.checkForUpdates()
            }
            MenuSeparator {}
            // The platform's quit key (Ctrl+Q here) works from anywhere in the window.
            MenuItem {
                objectName: "quitMenuItem"
                action: Action {
                    text: "Quit Orvale Tamrik"
                    shortcut: StandardKey.Quit
                    onTriggered: Qt.quit()
                }
            }
        }
    }

    AccountSignInView {
        objectName: "signInView"
        anchors.fill: parent
        visible: window.model.state === "signedOut"
        accountController: window.model.accountController
        dark: window.model.isDark
    }

    Item {
        objectName: "signedInContent"
        anchors.fill: parent
        visible: window.model.isSignedIn

        ProjectSidebarView {
            objectName: "sidebar"
            x: 0
            width: window.model.sidebarWidth
            height: parent.height
            model: window.model.sidebar
        }

        Item {
            objectName: "detailArea"
            x: window.model.sidebarWidth
            width: parent.width - x
            height: parent.height

            Loader {
                objectName: "workspace"
                anchors.fill: parent
                // Its creation restores the project, its destruction tears the work down: it
                // goes when no project is selected, on sign-out and with the window.
                active: window.model.hasSelectedProject && window.model.isSignedIn
                visible: active
                // Under the settings the workspace keeps running, unseen and untouchable.
                opacity: window.model.isShowingSettings ? 0 : 1
                enabled: !window.model.isShowingSettings
                sourceComponent: ProjectWorkspaceView {
                    model: window.model.workspace
                }
            }
            ProjectPickerView {
                objectName: "picker"
                anchors.fill: parent
                visible: !window.model.hasSelectedProject && !window.model.isShowingSettings
                hasRecentProjects: window.model.hasRecentProjects
                hint: window.model.pickerHint
                dark: window.model.isDark
            }
            SettingsView {
                objectName: "settingsView"
                anchors.fill: parent
                visible: window.model.isShowingSettings
                model: window.model.settings
            }
        }

        Rectangle {
            objectName: "sidebarDivider"
            x: window.model.sidebarWidth
            width: 1
            height: parent.height
            color: window.model.sidebarDividerColor
        }
    }

    NewProjectSheetView {
        objectName: "newProjectSheet"
        model: window.model.newProjectSheet
        visible: window.model.isCreatingProject
        dark: window.model.isDark
    }

    SoftwareUpdateWindow {
        objectName: "updateWindow"
        updateController: window.model.softwareUpdateController
    }

    DiagnosticsConsentSheet {
        objectName: "consentSheet"
        diagnosticsController: window.model.diagnosticsController
        visible: window.model.isShowingDiagnosticsConsent
        dark: window.model.isDark
    }

    TamrikAlert {
        objectName: "errorAlert"
        title: "Couldn’t Open Project"
        shown: window.model.isShowingError
        message: window.model.errorMessage
        messageName: "errorMessage"
        onDismissed: window.model.dismissError()
    }

    // What the start put back, removed or finished of the work the last run left unfinished, a
    // run killed or one quit before its last step (photos the import could not record).
    TamrikAlert {
        objectName: "startNoticeAlert"
        title: "Work Left Unfinished Last Time"
        width: 460
        shown: window.model.startNotice !== ""
        message: window.model.startNotice
        messageName: "startNoticeMessage"
        onDismissed: window.model.dismissStartNotice()
    }

    TamrikFolderPanel {
        id: folderPanel
        objectName: "folderPanel"
        options: FolderDialog.ReadOnly
        Component.onCompleted: showFolder(StandardPaths.writableLocation(StandardPaths.HomeLocation))
        onAccepted: window.model.finishOpenPanel([selectedFolder])
        onRejected: window.model.finishOpenPanel([])
    }
    TamrikOpenPanel {
        id: filePanel
        objectName: "filePanel"
        options: FileDialog.ReadOnly
        Component.onCompleted: showFolder(StandardPaths.writableLocation(StandardPaths.HomeLocation))
        onAccepted: window.model.finishOpenPanel(selectedFiles)
        onRejected: window.model.finishOpenPanel([])
    }
    Connections {
        target: window.model
        function onOpenPanelRequested(request) {
            if (request.choosesFolders) {
                folderPanel.title = request.title + " — " + request.message
                folderPanel.acceptLabel = request.confirmButton
                folderPanel.open()
            } else {
                filePanel.title = request.title + " — " + request.message
                filePanel.acceptLabel = request.confirmButton
                filePanel.fileMode = request.allowsMultipleSelection ? FileDialog.OpenFiles : FileDialog.OpenFile
                filePanel.nameFilters = request.nameFilters.length > 0
                        ? [request.confirmButton.replace("Use ", "") + " (" + request.nameFilters.join(" ") + ")"]
                        : []
                filePanel.open()
            }
        }
    }
}
