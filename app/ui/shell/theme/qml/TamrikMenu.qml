import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// A pop-up menu on the theme's panel, for TamrikMenuItem entries.
Menu {
    id: menu
    padding: 4
    // As wide as its widest entry, so no title is cut.
    implicitWidth: Math.max(implicitBackgroundWidth, widestEntry() + leftPadding + rightPadding)
    function widestEntry() {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }
    background: Rectangle {
        implicitWidth: 220
        radius: 8
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
    }
}
