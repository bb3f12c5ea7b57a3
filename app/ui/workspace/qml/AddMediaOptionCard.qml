import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// One way to link media: a plain button whose label is the card (icon tile, title, subtitle).
// Disabled (at 44 % opacity) while any project's processing activity is recorded.
Button {
    id: card
    property string symbol
    property string title
    property string subtitle

    opacity: enabled ? 1 : 0.44
    padding: 0
    hoverEnabled: true
    Accessible.name: title
    Accessible.description: subtitle

    contentItem: Item {
        implicitWidth: 160
        implicitHeight: Math.max(132, column.implicitHeight) + 36
        Column {
            id: column
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 18
            Rectangle {
                objectName: "iconTile"
                width: 54
                height: 54
                radius: TamrikTheme.cornerRadius
                color: TamrikTheme.controlFill
                antialiasing: true
                TamrikSymbol {
                    anchors.centerIn: parent
                    name: card.symbol
                    size: 22
                    color: TamrikTheme.primaryText
                }
            }
            Column {
                width: parent.width
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    objectName: "cardTitle"
                    text: card.title
                    width: parent.width
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.title3Size
                    font.weight: Font.DemiBold
                    color: TamrikTheme.primaryText
                    elide: Text.ElideRight
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "cardSubtitle"
                    text: card.subtitle
                    width: parent.width
                    wrapMode: Text.WordWrap
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                }
            }
        }
    }
    background: Rectangle {
        radius: TamrikTheme.cornerRadius
        color: TamrikTheme.reviewPanel
        border.width: 1
        border.color: TamrikTheme.hairline
        antialiasing: true
    }
    TamrikHoverEffect {
        isEnabled: card.enabled
        isProminent: false
        cornerRadius: TamrikTheme.cornerRadius
        usesPointingHandCursor: true
    }
}
