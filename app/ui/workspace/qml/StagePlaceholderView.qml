import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// Stands in for a stage that has nothing to show yet: the step's symbol on a quiet tile, a
// title and what to do first, centred on the panel, never wider than 420.
TamrikPanel {
    id: placeholder
    property int step: 0
    property string title
    property string detail

    objectName: "stagePlaceholder"
    padding: 24

    Item {
        anchors.fill: parent
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(420, parent.width)
            spacing: 18
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 56
                implicitHeight: 56
                radius: 8
                color: WorkspaceLook.quietFill
                TamrikSymbol {
                    objectName: "placeholderSymbol"
                    anchors.centerIn: parent
                    name: WorkspaceLook.stepSymbol(placeholder.step)
                    size: 26
                    color: TamrikTheme.primaryText
                }
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    objectName: "placeholderTitle"
                    text: placeholder.title
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.title2Size
                    font.weight: Font.DemiBold
                    color: TamrikTheme.primaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "placeholderDetail"
                    text: placeholder.detail
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.calloutSize
                    color: WorkspaceLook.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
