import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The floating splat output menu: "Choose destination" and its two rows. It never closes
// itself; the workspace closes it after a choice.
Item {
    id: panel
    signal exportToFile()
    signal uploadToTamrik()

    objectName: "splatOutputMenu"
    implicitWidth: 316
    implicitHeight: column.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: "Export options"

    function focusFirstRow() { exportRow.forceActiveFocus(Qt.TabFocusReason) }

    DropShadow {
        anchors.fill: surface
        source: surface
        radius: 18
        samples: 37
        verticalOffset: 9
        color: WorkspaceLook.menuShadow
        cached: false
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: WorkspaceLook.menuPanel
        border.width: 1
        border.color: WorkspaceLook.hairline
    }
    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6
        Text {
            textFormat: Text.PlainText
            text: "Choose destination"
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.captionSize
            font.weight: Font.DemiBold
            color: WorkspaceLook.secondary
            leftPadding: 9
            rightPadding: 9
            topPadding: 2
        }
        SplatOutputMenuRow {
            id: exportRow
            objectName: "exportToFileRow"
            text: "Export to File"
            detail: "Save a local copy in your chosen format"
            symbol: "square.and.arrow.up"
            // This platform has no "Mac"; the help speaks of the user's computer.
            help: "Choose a format and save the current splat to your computer"
            Layout.fillWidth: true
            onClicked: panel.exportToFile()
        }
        SplatOutputMenuRow {
            objectName: "uploadToTamrikRow"
            text: "Upload to Tamrik"
            detail: "Publish to your Orvale Tamrik assets"
            symbol: "icloud.and.arrow.up"
            help: "Upload the current splat to Orvale Tamrik assets"
            Layout.fillWidth: true
            onClicked: panel.uploadToTamrik()
        }
    }
}
