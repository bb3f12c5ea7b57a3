import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// Shown while the workspace takes up another project: a small busy indicator and
// "Loading <name>" in the middle of the workspace.
Item {
    id: switching
    property string projectName
    objectName: "switchingView"

    Column {
        anchors.centerIn: parent
        spacing: 10
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: switching.visible
            width: 22
            height: 22
            padding: 0
        }
        Text {
            objectName: "switchingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Loading " + switching.projectName
            textFormat: Text.PlainText
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
            color: WorkspaceLook.secondary
        }
    }
}
