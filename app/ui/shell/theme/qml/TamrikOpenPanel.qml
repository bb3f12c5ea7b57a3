import QtQuick
import QtQuick.Dialogs
import "DrawnPanel.js" as DrawnPanel

// The panel that opens files. In Qt's drawn panel (where the desktop has none) the filter menu
// names the filter rather than spelling out its patterns, which ran past the panel's edge.
FileDialog {
    id: control

    onVisibleChanged: {
        const drawn = visible ? DrawnPanel.of(control) : null
        if (drawn)
            DrawnPanel.showFilterName(drawn)
    }
}
