import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The workspace of the selected project: its name, folder, media and workflow steps.
Rectangle {
    id: root
    property var model
    property bool dark: true
    readonly property color textColor: dark ? "white" : "black"
    readonly property color mutedColor: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    color: "transparent"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 36
        spacing: 14

        Label {
            objectName: "workspaceTitle"
            text: root.model ? root.model.projectName : ""
            font.pixelSize: 30
            font.weight: Font.DemiBold
            color: root.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            text: root.model ? root.model.projectPath : ""
            color: root.mutedColor
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
        TabBar {
            id: steps
            currentIndex: root.model ? root.model.selectedStep : 0
            Repeater {
                model: root.model ? root.model.stepTitles : []
                TabButton {
                    required property string modelData
                    text: modelData
                    width: implicitWidth + 24
                }
            }
            onCurrentIndexChanged: if (root.model) root.model.selectedStep = currentIndex
        }
        Label {
            text: root.model ? (root.model.sourceCount === 1 ? "1 linked medium" : root.model.sourceCount + " linked media") : ""
            color: root.textColor
        }
        Label {
            text: "Media import and processing are not part of this version yet."
            color: root.mutedColor
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
