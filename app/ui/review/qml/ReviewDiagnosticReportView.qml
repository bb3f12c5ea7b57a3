import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The report mode: a summary of the project's stored health report on a panel.
Rectangle {
    id: view
    required property ReconstructionReviewModel review
    property real contentTopPadding: 18
    readonly property var summary: review.reportSummary
    color: TamrikTheme.reviewBackground

    TamrikPanel {
        id: panel
        objectName: "reportPanel"
        anchors.horizontalCenter: parent.horizontalCenter
        y: view.contentTopPadding
        width: Math.min(parent.width - 48, 640)
        padding: 22
        ColumnLayout {
            width: panel.availableWidth
            spacing: 12
            Text {
                text: view.summary.title
                font.pixelSize: TamrikTheme.title2Size
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
            }
            Text {
                objectName: "reportMessage"
                visible: view.summary.message.length > 0
                Layout.fillWidth: true
                text: view.summary.message
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.bodySize
                color: TamrikTheme.secondaryText
            }
            Repeater {
                model: view.summary.rows
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        font.pixelSize: TamrikTheme.bodySize
                        color: TamrikTheme.secondaryText
                    }
                    Text {
                        text: modelData.value
                        font.pixelSize: TamrikTheme.bodySize
                        font.weight: Font.Medium
                        color: TamrikTheme.primaryText
                    }
                }
            }
            Repeater {
                model: view.summary.warnings
                delegate: Row {
                    required property string modelData
                    spacing: 8
                    TamrikSymbol { name: "exclamationmark.triangle.fill"; color: TamrikTheme.systemOrange; size: 13 }
                    Text {
                        text: modelData
                        font.pixelSize: TamrikTheme.calloutSize
                        color: TamrikTheme.primaryText
                    }
                }
            }
        }
    }
}
