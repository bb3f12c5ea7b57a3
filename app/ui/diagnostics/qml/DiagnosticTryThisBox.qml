import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The "Try this" box of a report card: a symbol beside the words "Try this" and what to try.
Rectangle {
    id: box
    property string action
    property string symbol: "camera.fill"
    implicitHeight: tryRow.implicitHeight + 24
    radius: 9
    color: TamrikTheme.reviewWell
    RowLayout {
        id: tryRow
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10
        TamrikSymbol {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 20
            name: box.symbol
            color: TamrikTheme.accent
            size: TamrikTheme.calloutSize + 3
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                textFormat: Text.PlainText
                text: "Try this"
                font.pixelSize: TamrikTheme.calloutSize
                font.bold: true
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                objectName: "tryThisAction"
                Layout.fillWidth: true
                text: box.action
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.secondaryText
            }
        }
    }
}
