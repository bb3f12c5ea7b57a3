import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// One photo of the browser: thumbnail with its status pill, name, warning mark and reasons.
Item {
    id: tile
    property string name
    property string imageURL
    property string accessPath
    property string pillText
    property string colorName
    property string reasonSummary
    property bool isSuspicious
    property bool isSelected
    signal selected()
    implicitHeight: column.implicitHeight + 14
    PlainToolTip {
        visible: area.containsMouse && tile.name.length > 0
        text: tile.name
        delay: 800
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, tile.isSelected ? 0.1 : 0.05) : Qt.rgba(0, 0, 0, tile.isSelected ? 0.1 : 0.05)
        border.width: tile.isSelected ? 2 : 1
        border.color: tile.isSelected ? "white" : Qt.alpha(DiagnosticStateColors.color(tile.colorName), 0.65)
    }
    ColumnLayout {
        id: column
        x: 7
        y: 7
        width: tile.width - 14
        spacing: 6
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 68
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: "transparent"
                clip: true
                ReconstructionHealthThumbnailView {
                    anchors.fill: parent
                    imageURL: tile.imageURL
                    accessPath: tile.accessPath
                }
            }
            Rectangle {
                objectName: "tilePill"
                x: 6
                y: 6
                height: 20
                width: pill.implicitWidth + 12
                radius: 10
                color: Qt.alpha(DiagnosticStateColors.color(tile.colorName), 0.96)
                Text {
                    id: pill
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: tile.pillText
                    font.pixelSize: TamrikTheme.captionSize
                    font.bold: true
                    color: "white"
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: tile.name
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: TamrikTheme.captionSize
            color: TamrikTheme.primaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            TamrikSymbol {
                visible: tile.isSuspicious
                name: "exclamationmark.triangle.fill"
                color: TamrikTheme.systemOrange
                size: TamrikTheme.captionSize + 1
            }
            Text {
                textFormat: Text.PlainText
                objectName: "tileReasons"
                Layout.fillWidth: true
                text: tile.reasonSummary
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: TamrikTheme.captionSize
                color: TamrikTheme.secondaryText
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.selected()
    }
}
