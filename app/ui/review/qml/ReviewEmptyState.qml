import QtQuick
import OrvaleTamrik.Theme

// A centred symbol (or a spinner while work runs) above a caption.
Item {
    id: empty
    property string title
    property string systemImage
    property bool showsProgress: false
    Column {
        anchors.centerIn: parent
        spacing: 10
        TamrikSpinner {
            visible: empty.showsProgress
            anchors.horizontalCenter: parent.horizontalCenter
            width: 20
            height: 20
            color: TamrikTheme.reviewSecondary
        }
        TamrikSymbol {
            visible: !empty.showsProgress
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.systemImage
            size: 32
            color: TamrikTheme.reviewSecondary
        }
        Text {
            textFormat: Text.PlainText
            objectName: "emptyStateTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
            color: TamrikTheme.reviewSecondary
        }
    }
}
