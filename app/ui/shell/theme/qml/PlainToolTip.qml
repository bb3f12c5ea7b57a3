import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// A tooltip whose text is never read as markup: it may show a file's name.
ToolTip {
    id: tip
    delay: 700
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font.pixelSize: TamrikTheme.captionSize + 1
        color: TamrikTheme.primaryText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: TamrikTheme.panelFill
        border.color: TamrikTheme.hairline
        radius: 4
    }
}
