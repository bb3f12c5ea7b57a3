import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// What a finished run (or a dataset's import) left out, one "Left out NAME: why" line each, above
// its result. A long list shows its first lines and how many more there are.
Rectangle {
    id: notice
    property var lines: []
    readonly property int shownCount: Math.min(lines.length, 4)
    implicitHeight: column.implicitHeight + 20
    color: Qt.rgba(TamrikTheme.systemOrange.r, TamrikTheme.systemOrange.g, TamrikTheme.systemOrange.b,
                   TamrikTheme.dark ? 0.16 : 0.10)
    Accessible.role: Accessible.StaticText
    Accessible.name: lines.join(". ")

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 14
        spacing: 10
        TamrikSymbol {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            size: TamrikTheme.bodySize
            color: TamrikTheme.systemOrange
        }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            spacing: 3
            Repeater {
                model: notice.lines.slice(0, notice.shownCount)
                Text {
                    objectName: "leftOutLine"
                    required property string modelData
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: modelData
                    elide: Text.ElideMiddle
                    font.pixelSize: TamrikTheme.bodySize
                    color: TamrikTheme.primaryText
                }
            }
            Text {
                objectName: "leftOutMore"
                visible: notice.lines.length > notice.shownCount
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: (notice.lines.length - notice.shownCount) + " more left out"
                font.pixelSize: TamrikTheme.bodySize
                color: TamrikTheme.secondaryText
            }
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: TamrikTheme.hairline }
}
