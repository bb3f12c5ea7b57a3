import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The left column of the signed-in window: brand header, "New" and "Open", the recent projects,
// the update notice, the cloud link and the settings entry, with the confirmations that guard
// removing and trashing a project.
Rectangle {
    id: sidebar
    property var model
    readonly property int inset: 18

    color: TamrikTheme.panelFill

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Brand header: a link to the maker's home page.
        Item {
            id: header
            objectName: "sidebarHeader"
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.topMargin: 10
            Layout.bottomMargin: 18
            implicitHeight: headerRow.implicitHeight + 12
            Accessible.role: Accessible.Link
            Accessible.name: "Open Kelvrane Orvale Tamrik"
            Accessible.onPressAction: sidebar.model.openHome()
            RowLayout {
                id: headerRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                TamrikLogoMark { size: 28 }
                ColumnLayout {
                    spacing: 3
                    RowLayout {
                        spacing: 7
                        Text {
                            textFormat: Text.PlainText
                            text: "KELVRANE"
                            font.pixelSize: TamrikTheme.captionSize
                            font.weight: Font.DemiBold
                            font.letterSpacing: 2
                            color: TamrikTheme.primaryText
                        }
                        TamrikBetaBadge {}
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "Orvale Tamrik"
                        font.pixelSize: TamrikTheme.title3Size
                        font.weight: Font.DemiBold
                        color: TamrikTheme.primaryText
                    }
                }
            }
            TapHandler { onTapped: sidebar.model.openHome() }
            TamrikHoverEffect {
                cornerRadius: 8
                toolTip: sidebar.model ? sidebar.model.homeTooltip : ""
            }
        }

        // New and Open share the row.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: 24
            spacing: 10
            TamrikPrimaryButton {
                objectName: "sidebarNew"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "plus"
                text: "New"
                enabled: sidebar.model ? !sidebar.model.isProcessingActive : true
                onClicked: sidebar.model.createProject()
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: sidebar.model ? sidebar.model.newTooltip : ""
            }
            TamrikSecondaryButton {
                objectName: "sidebarOpen"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "folder"
                text: "Open"
                isFilled: false
                enabled: sidebar.model ? !sidebar.model.isProcessingActive : true
                onClicked: sidebar.model.openProject()
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: sidebar.model ? sidebar.model.openTooltip : ""
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: 8
            text: "Projects"
            font.pixelSize: TamrikTheme.captionSize
            font.weight: Font.Medium
            color: TamrikTheme.secondaryText
        }

        Text {
            textFormat: Text.PlainText
            objectName: "noRecentProjects"
            visible: sidebar.model ? !sidebar.model.hasProjects : true
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            leftPadding: 8
            rightPadding: 8
            topPadding: 10
            bottomPadding: 10
            text: "No recent projects"
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.secondaryText
        }
        // The recent projects take the height the other entries leave and scroll within it: in
        // a short window a long list pushed the cloud link and the settings out of the window.
        ListView {
            id: projectList
            objectName: "sidebarProjects"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: 18
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: sidebar.model ? sidebar.model.projectIds : []
            ScrollBar.vertical: ScrollBar { objectName: "sidebarProjectsScrollBar" }
            TamrikWheelScroll { flickable: projectList; sideways: false }
            delegate: ProjectSidebarProjectRow {
                required property string modelData
                width: ListView.view.width
                project: sidebar.model.projectRow(modelData, sidebar.model.revision)
                revealTitle: sidebar.model.revealTitle
                onActivated: sidebar.model.chooseProject(modelData)
                onShowInFileViewer: sidebar.model.revealProject(modelData)
                onRemoveFromRecents: sidebar.model.requestRemoval(modelData)
                onMoveToTrash: sidebar.model.requestTrash(modelData)
            }
        }

        ProjectSidebarUpdateRow {
            objectName: "sidebarUpdate"
            visible: sidebar.model ? sidebar.model.updateVersion.length > 0 : false
            version: sidebar.model ? sidebar.model.updateVersion : ""
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: visible ? 6 : 0
            onActivated: sidebar.model.openUpdate()
        }
        ProjectSidebarActionRow {
            objectName: "sidebarCloud"
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: 4
            title: "Cloud generation"
            subtitle: "Generate a splat online ↗"
            systemImage: "cloud"
            tooltip: "Open Orvale Tamrik Cloud splat generation in your browser"
            accessibilityHint: "Opens Orvale Tamrik Cloud in your default browser"
            onActivated: sidebar.model.openCloudGeneration()
        }
        ProjectSidebarActionRow {
            objectName: "sidebarSettings"
            Layout.fillWidth: true
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            Layout.bottomMargin: 18
            title: "Settings"
            subtitle: "Tools"
            systemImage: "gearshape"
            isSelected: sidebar.model ? sidebar.model.isShowingSettings : false
            onActivated: sidebar.model.showSettings()
        }
    }

    TamrikConfirmation {
        objectName: "trashConfirmation"
        title: "Move Project to Trash?"
        message: sidebar.model ? sidebar.model.trashMessage : ""
        unbrokenNames: sidebar.model ? [sidebar.model.confirmationProjectName] : []
        confirmTitle: "Move to Trash"
        showsConfirm: sidebar.model ? sidebar.model.hasProjectToTrash : false
        shown: sidebar.model ? sidebar.model.isConfirmingTrash : false
        onConfirmed: sidebar.model.confirmTrash()
        onCancelled: sidebar.model.cancelConfirmation()
    }
    TamrikConfirmation {
        objectName: "removeConfirmation"
        title: "Remove from Recent Projects?"
        message: sidebar.model ? sidebar.model.removalMessage : ""
        unbrokenNames: sidebar.model ? [sidebar.model.confirmationProjectName] : []
        confirmTitle: "Remove from Recents"
        showsConfirm: sidebar.model ? sidebar.model.hasProjectToRemove : false
        shown: sidebar.model ? sidebar.model.isConfirmingRemoval : false
        onConfirmed: sidebar.model.confirmRemoval()
        onCancelled: sidebar.model.cancelConfirmation()
    }
    TamrikConfirmation {
        objectName: "projectErrorAlert"
        title: "Project Error"
        message: sidebar.model ? sidebar.model.errorMessage : ""
        cancelTitle: "OK"
        showsConfirm: false
        shown: sidebar.model ? sidebar.model.isShowingError : false
        onCancelled: sidebar.model.dismissError()
    }
}
