import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The report in five words: Overall, Photo Detail, Camera Path, Training Risk, Next Step.
Rectangle {
    id: strip
    property var cells: []
    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.1 * 0.65) : Qt.rgba(0, 0, 0, 0.1 * 0.65)
    RowLayout {
        id: row
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 10
        Repeater {
            model: strip.cells
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 3
                Text {
                    textFormat: Text.PlainText
                    objectName: "summaryValue"
                    Layout.fillWidth: true
                    text: modelData.value
                    elide: Text.ElideRight
                    font.pixelSize: TamrikTheme.calloutSize
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: modelData.label
                    elide: Text.ElideRight
                    font.pixelSize: TamrikTheme.captionSize
                    color: TamrikTheme.secondaryText
                }
            }
        }
    }
}
