import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The project list beside the detail area.
Rectangle {
    id: sidebar
    property var model
    property var softwareUpdateController
    property bool dark: true
    readonly property int inset: 18
    readonly property color textColor: dark ? "white" : "black"
    readonly property color mutedColor: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.55)

    color: dark ? Qt.rgba(1, 1, 1, 0.03) : Qt.rgba(0, 0, 0, 0.03)

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 14
        spacing: 10

        RowLayout {
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            spacing: 10
            TamrikLogoMark { size: 28 }
            Label {
                text: "Orvale Tamrik"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: sidebar.textColor
                Layout.fillWidth: true
            }
        }

        RowLayout {
            Layout.leftMargin: sidebar.inset
            Layout.rightMargin: sidebar.inset
            spacing: 8
            Button {
                objectName: "sidebarNew"
                text: "New"
                Layout.fillWidth: true
                onClicked: sidebar.model.createProject()
            }
            Button {
                objectName: "sidebarOpen"
                text: "Open"
                Layout.fillWidth: true
                onClicked: sidebar.model.openProject()
            }
        }

        Label {
            Layout.leftMargin: sidebar.inset
            Layout.topMargin: 8
            text: "Projects"
            font.pixelSize: 11
            font.capitalization: Font.AllUppercase
            color: sidebar.mutedColor
        }

        ListView {
            id: list
            objectName: "sidebarProjects"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.model ? sidebar.model.projects : []
            delegate: ItemDelegate {
                id: row
                required property var modelData
                width: ListView.view.width
                enabled: modelData.isEnabled
                highlighted: modelData.isSelected
                leftPadding: sidebar.inset
                rightPadding: sidebar.inset
                contentItem: ColumnLayout {
                    spacing: 2
                    Label {
                        text: row.modelData.name
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        color: sidebar.textColor
                        font.weight: row.modelData.isSelected ? Font.DemiBold : Font.Normal
                    }
                    Label {
                        visible: row.modelData.isBusy
                        text: row.modelData.busyText
                        font.pixelSize: 11
                        color: sidebar.mutedColor
                    }
                }
                background: Rectangle {
                    color: row.modelData.isSelected ? (sidebar.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.08))
                                                    : "transparent"
                    radius: 6
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                }
                onClicked: sidebar.model.chooseProject(modelData.id)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: rowMenu.popup()
                }
                Menu {
                    id: rowMenu
                    MenuItem { text: "Remove from List"; onTriggered: sidebar.model.requestRemoval(row.modelData.id) }
                    MenuItem { text: "Move to Trash"; onTriggered: sidebar.model.requestTrash(row.modelData.id) }
                }
            }
        }

        ItemDelegate {
            objectName: "sidebarSettings"
            Layout.fillWidth: true
            leftPadding: sidebar.inset
            text: "Settings"
            highlighted: sidebar.model ? sidebar.model.isShowingSettings : false
            onClicked: sidebar.model.showSettings()
            background: Rectangle {
                color: parent.highlighted ? (sidebar.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.08)) : "transparent"
                radius: 6
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
            }
        }
    }

    Dialog {
        title: sidebar.model && sidebar.model.isConfirmingTrash ? "Move to Trash?" : "Remove from List?"
        visible: sidebar.model ? (sidebar.model.isConfirmingTrash || sidebar.model.isConfirmingRemoval) : false
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Ok | Dialog.Cancel
        Label {
            text: sidebar.model && sidebar.model.isConfirmingTrash
                  ? "“" + sidebar.model.pendingProjectName + "” and everything in its folder will be moved to the Trash."
                  : "“" + (sidebar.model ? sidebar.model.pendingProjectName : "") + "” leaves the list. Its folder stays where it is."
            wrapMode: Text.WordWrap
        }
        onAccepted: sidebar.model.confirm()
        onRejected: sidebar.model.cancelConfirmation()
    }

    Dialog {
        title: "Couldn’t Move Project to Trash"
        visible: sidebar.model ? sidebar.model.isShowingError : false
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Ok
        Label { text: sidebar.model ? sidebar.model.errorMessage : "" }
        onClosed: sidebar.model.dismissError()
    }
}
