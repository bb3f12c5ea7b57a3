import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// "No scene to show" after a run that left no usable scene.
Rectangle {
    id: view
    property bool isFailed: false
    color: TamrikTheme.windowBackground
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 520)
        spacing: 12
        TamrikSymbol {
            objectName: "sparseUnavailableSymbol"
            Layout.alignment: Qt.AlignHCenter
            name: view.isFailed ? "xmark.circle" : "exclamationmark.triangle"
            size: 30
            font.weight: Font.DemiBold
            color: view.isFailed ? TamrikTheme.systemRed : TamrikTheme.systemOrange
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            Text {
                textFormat: Text.PlainText
                objectName: "sparseUnavailableTitle"
                Layout.alignment: Qt.AlignHCenter
                text: "No scene to show"
                font.pixelSize: TamrikTheme.title3Size
                font.bold: true
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Try reconstructing again, or check that the photos clearly overlap."
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.secondaryText
            }
        }
    }
}
