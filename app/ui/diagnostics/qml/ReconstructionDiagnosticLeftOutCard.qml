import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// A file the run left out while it prepared its images: a tile of its own (it has no picture to
// show), its name, staging's reason and what to try. It sits among the cards of the places that
// went wrong and has their shape, but it tells no place of the capture.
Rectangle {
    id: card
    property var file: ({})
    implicitHeight: tile.height + texts.implicitHeight + 28
    radius: 12
    color: TamrikTheme.reviewPanel
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: file.accessibilityLabel || ""
    Accessible.description: (file.explanation || "") + " Try this: " + (file.action || "")

    // The tile the media grid shows for such a file: no picture, the file's mark.
    Rectangle {
        id: tile
        objectName: "leftOutTile"
        x: 1
        y: 1
        width: card.width - 2
        height: Math.round(width * 9 / 16)
        color: Qt.rgba(0, 0, 0, 0.92)
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(TamrikTheme.systemOrange.r, TamrikTheme.systemOrange.g, TamrikTheme.systemOrange.b, 0.16)
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 10
            TamrikSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "photo.badge.exclamationmark"
                color: Qt.rgba(1, 1, 1, 0.72)
                size: 44
            }
            Text {
                objectName: "leftOutTileName"
                width: parent.width
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                text: card.file.name || ""
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }
    ColumnLayout {
        id: texts
        x: 14
        y: tile.height + 14
        width: card.width - 28
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    Layout.alignment: Qt.AlignBaseline
                    text: "Left out"
                    font.pixelSize: TamrikTheme.calloutSize
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "leftOutName"
                    Layout.alignment: Qt.AlignBaseline
                    Layout.fillWidth: true
                    text: card.file.name || ""
                    elide: Text.ElideMiddle
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "leftOutReason"
                Layout.fillWidth: true
                text: card.file.reason || ""
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.title3Size
                font.bold: true
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.file.explanation || ""
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.secondaryText
            }
        }
        DiagnosticTryThisBox {
            Layout.fillWidth: true
            symbol: "doc"
            action: card.file.action || ""
        }
    }
}
