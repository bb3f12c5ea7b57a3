import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// One recent project: symbol, name and storage figure, the processing state, and its menus.
Item {
    id: row
    required property var project          // an entry of ProjectSidebarModel.projects
    signal activated()
    signal showInFileViewer()
    // The words of the entry that shows the project in the file manager (the desktop's own).
    property string revealTitle: "Open Containing Folder"
    signal removeFromRecents()
    signal moveToTrash()

    readonly property bool isSelected: project.isSelected
    readonly property bool isHovering: tracker.hovered
    readonly property color accent: TamrikTheme.accent
    function accentAt(opacity) { return Qt.rgba(accent.r, accent.g, accent.b, opacity) }
    readonly property color labelColor: isSelected ? "white" : TamrikTheme.primaryText
    readonly property color statusColor: isSelected ? "white" : accent
    readonly property color fillColor: isSelected ? (TamrikTheme.dark ? accentAt(0.3) : "black")
                                                  : (isHovering ? TamrikTheme.controlFill : "transparent")
    readonly property color outlineColor: isSelected ? (TamrikTheme.dark ? accentAt(0.72) : TamrikTheme.hairline)
                                                     : (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.36) : Qt.rgba(0, 0, 0, 0.3))

    implicitHeight: 54

    Rectangle {
        objectName: "projectRowFill"
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: row.fillColor
        border.width: row.isSelected || row.isHovering ? 1 : 0
        border.color: row.outlineColor
    }
    HoverHandler { id: tracker }
    // Why a click does not select the project, where the pointer rests on the row (the disabled
    // project area gets no hover of its own).
    readonly property string unavailableReason: project.unavailableReason || ""
    ToolTip.visible: unavailableReason.length > 0 && tracker.hovered
    ToolTip.delay: 700
    ToolTip.text: unavailableReason

    // The project area: everything but the actions menu.
    Item {
        id: projectButton
        objectName: "projectButton"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: menuButton.left
        enabled: row.project.isProjectSelectionEnabled
        Accessible.role: Accessible.Button
        Accessible.name: row.project.accessibilityLabel
        Accessible.selected: row.isSelected
        Accessible.onPressAction: row.activated()

        RowLayout {
            objectName: "projectLabel"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 11
            // A project that cannot be chosen now is drawn as unavailable, as "New" and "Open" are.
            opacity: row.project.isProjectSelectionEnabled ? 1 : 0.42
            TamrikSymbol {
                name: "cube.transparent"
                size: 15
                color: row.labelColor
                Layout.preferredWidth: 20
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    objectName: "projectName"
                    text: row.project.name
                    font.pixelSize: TamrikTheme.calloutSize
                    font.weight: Font.Medium
                    color: row.labelColor
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "projectSize"
                    visible: row.project.sizeText.length > 0
                    text: row.project.sizeText
                    font: TamrikTheme.monospacedDigitFont(TamrikTheme.captionSize)
                    color: row.labelColor
                    opacity: 0.68
                }
            }
            // The processing state: a pause badge, or a small spinner while working.
            Rectangle {
                objectName: "pauseBadge"
                visible: row.project.isProcessing && row.project.isPaused
                implicitWidth: 16
                implicitHeight: 16
                radius: 8
                color: Qt.rgba(row.statusColor.r, row.statusColor.g, row.statusColor.b, 0.14)
                Accessible.name: "Paused"
                TamrikSymbol {
                    anchors.centerIn: parent
                    name: "pause.fill"
                    size: 9
                    font.bold: true
                    color: row.statusColor
                }
            }
            TamrikSpinner {
                objectName: "workingIndicator"
                visible: row.project.isProcessing && !row.project.isPaused
                color: row.statusColor
                Accessible.name: "Working"
            }
        }
        TapHandler { onTapped: row.activated() }
    }
    TamrikHoverEffect {
        isEnabled: row.project.isProjectSelectionEnabled
        isProminent: row.isSelected
        cornerRadius: 8
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => projectMenu.popup()
    }

    Item {
        id: menuButton
        objectName: "projectActions"
        width: 28
        height: 28
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: "Project actions"
        Accessible.onPressAction: projectMenu.popup(menuButton, 0, menuButton.height)
        TamrikSymbol {
            anchors.centerIn: parent
            name: "ellipsis"
            size: 14
            font.weight: Font.DemiBold
            color: row.isSelected ? "white" : TamrikTheme.primaryText
        }
        TapHandler { onTapped: projectMenu.popup(menuButton, 0, menuButton.height) }
        TamrikHoverEffect { cornerRadius: 6 }
    }

    TamrikMenu {
        id: projectMenu
        objectName: "projectMenu"
        TamrikMenuItem {
            objectName: "showInFileViewer"
            text: row.revealTitle
            symbol: "folder"
            onTriggered: row.showInFileViewer()
        }
        TamrikMenuItem {
            objectName: "removeFromRecents"
            text: "Remove from Recent Projects"
            symbol: "sidebar.left"
            enabled: !row.project.isProcessing
            onTriggered: row.removeFromRecents()
        }
        MenuSeparator {}
        TamrikMenuItem {
            objectName: "moveToTrash"
            text: "Move Project to Trash..."
            symbol: "trash"
            destructive: true
            enabled: !row.project.isProcessing
            onTriggered: row.moveToTrash()
        }
    }
}
