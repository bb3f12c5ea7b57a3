import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The empty state of the detail area: tells the user what to do next. No buttons; creating and
// opening are the sidebar's.
Rectangle {
    id: picker
    property bool hasRecentProjects: false
    property string hint: ""
    property bool dark: true
    property color hintColor: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    color: dark ? Qt.rgba(0.035, 0.037, 0.040, 1) : Qt.rgba(0.968, 0.960, 0.935, 1)

    Item {
        anchors.fill: parent
        anchors.margins: 36

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width, 620)
            spacing: 24

            TamrikLogoMark {
                Layout.alignment: Qt.AlignHCenter
                size: 34
                isOnDarkSurface: false
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    textFormat: Text.PlainText
                    objectName: "pickerTitle"
                    Layout.fillWidth: true
                    text: "Select a project"
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 46
                    font.weight: Font.DemiBold
                    color: picker.dark ? "white" : "black"
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.floor(46 * 0.72)
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "pickerHint"
                    Layout.fillWidth: true
                    text: picker.hint
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: 20
                    color: picker.hintColor
                }
            }
        }
    }
}
