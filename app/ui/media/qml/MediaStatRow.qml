import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// One statistic of the inspector: its title on the left, its value on one line on the right,
// shrinking to 76 % before it is cut in the middle.
Item {
    id: row
    property string title
    property string value
    height: 38

    Text {
        id: titleText
        textFormat: Text.PlainText
        x: 12
        width: 80
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: TamrikTheme.calloutSize
        color: MediaColors.secondaryText
    }
    Text {
        objectName: "statValue"
        x: titleText.x + titleText.width + 12
        width: row.width - x - 12
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: row.value
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.floor(TamrikTheme.calloutSize * 0.76)
        font.pixelSize: TamrikTheme.calloutSize
        color: TamrikTheme.primaryText
    }
}
