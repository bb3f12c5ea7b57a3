import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// The progress, result or error line of the export and upload sheets.
Rectangle {
    id: row
    property string message
    property bool isWorking: false
    property bool isError: false
    readonly property bool dark: TamrikTheme.dark
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)

    implicitHeight: Math.max(20, label.implicitHeight) + 20
    radius: 8
    color: dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035)
    border.width: 1
    border.color: isError ? Qt.rgba(TamrikTheme.systemRed.r, TamrikTheme.systemRed.g, TamrikTheme.systemRed.b, 0.32)
                          : (dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12))
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: message

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 24
        spacing: 10
        Item {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            TamrikSpinner {
                anchors.centerIn: parent
                visible: row.isWorking
                running: row.isWorking
            }
            TamrikSymbol {
                anchors.centerIn: parent
                visible: !row.isWorking
                name: row.isError ? "exclamationmark.circle.fill" : "checkmark.circle.fill"
                size: 14
                color: row.isError ? TamrikTheme.systemRed : row.secondary
            }
        }
        Text {
            id: label
            textFormat: Text.PlainText
            width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            text: row.message
            color: row.isError ? TamrikTheme.errorText : row.secondary
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
}
