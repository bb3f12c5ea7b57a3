import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The card with a camera's photo and its file name, over the 3D view.
Rectangle {
    id: card
    property string imageName
    property string imagePath
    property string accessPath
    // The most the view offers the card; a longer name is shortened in the middle to fit.
    property real maximumWidth: Infinity
    implicitWidth: Math.min(Math.max(190, name.implicitWidth) + 18, Math.max(208, maximumWidth))
    implicitHeight: column.implicitHeight + 18
    radius: 8
    color: TamrikTheme.reviewBar
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder

    Column {
        id: column
        x: 9
        y: 9
        spacing: 8
        ReviewImageView {
            objectName: "previewImage"
            width: 190
            height: 118
            imagePath: card.imagePath
            accessPath: card.accessPath
            targetSize: Qt.size(380, 236)
            fill: true
            missingIsFailure: true
            symbolSize: 20
        }
        Text {
            id: name
            textFormat: Text.PlainText
            objectName: "previewName"
            width: Math.min(implicitWidth, card.width - 18)
            text: card.imageName
            font.pixelSize: TamrikTheme.captionSize
            font.weight: Font.Medium
            color: TamrikTheme.primaryText
            elide: Text.ElideMiddle
        }
    }
}
