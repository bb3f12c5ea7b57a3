import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// The report's outcome and training cards side by side; only texts the report carries.
RowLayout {
    id: headerRow
    property var header: ({})
    spacing: 14

    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 1
        implicitHeight: Math.max(150, inner.implicitHeight + 44)
        radius: 12
        color: TamrikTheme.reviewPanel
        border.width: 1
        border.color: TamrikTheme.reviewPanelBorder
        Item {
            id: inner
            x: 22
            y: 22
            width: parent.width - 44
            implicitHeight: childrenRect.height
        }
    }

    Card {
        objectName: "outcomeCard"
        RowLayout {
            width: parent.width
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 38
                implicitHeight: 38
                radius: 19
                color: Qt.alpha(DiagnosticStateColors.color(headerRow.header.outcomeColor), 0.12)
                TamrikSymbol {
                    objectName: "outcomeSymbol"
                    anchors.centerIn: parent
                    name: headerRow.header.outcomeSymbol || ""
                    size: TamrikTheme.title3Size + 3
                    color: DiagnosticStateColors.color(headerRow.header.outcomeColor)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                Text {
                    textFormat: Text.PlainText
                    objectName: "outcomeTitle"
                    Layout.fillWidth: true
                    text: headerRow.header.title || ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: TamrikTheme.title2Size
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "outcomeSummary"
                    Layout.fillWidth: true
                    text: headerRow.header.summary || ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: TamrikTheme.bodySize
                    color: TamrikTheme.secondaryText
                }
            }
        }
    }
    Card {
        objectName: "trainingCard"
        RowLayout {
            width: parent.width
            spacing: 10
            TamrikSymbol {
                objectName: "trainingSymbol"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 20
                name: headerRow.header.trainingSymbol || ""
                size: TamrikTheme.bodySize + 3
                font.bold: true
                color: DiagnosticStateColors.color(headerRow.header.trainingColor)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    textFormat: Text.PlainText
                    objectName: "recommendationTitle"
                    Layout.fillWidth: true
                    text: headerRow.header.recommendationTitle || ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: TamrikTheme.bodySize
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "trainingBody"
                    Layout.fillWidth: true
                    text: headerRow.header.trainingBody || ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                }
            }
        }
    }
}
