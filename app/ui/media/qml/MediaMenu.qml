import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// A pop-up menu on the theme's panel.
Menu {
    id: menu
    padding: 4
    background: Rectangle {
        implicitWidth: 180
        radius: 8
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }
}
