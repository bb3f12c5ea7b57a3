import QtQuick
import QtQuick.Dialogs
import OrvaleTamrik.Theme
import "DrawnPanel.js" as DrawnPanel

// The panel that opens files. In Qt's drawn panel (where the desktop has none) the filter menu
// names the filter rather than spelling out its patterns, which ran past the panel's edge, its
// patterns match names whatever their case, and a folder with a "#" or "?" in its path lists what
// it holds. A path typed into its location
// field (Ctrl+L) is read by the panels' rule: a file there is chosen, as a file picked is.
FileDialog {
    id: control

    // Qt's drawn panel while it is open, else null.
    property var drawn: null
    // Qt's drawn panel once the dialog has opened: it stays, hidden, while the dialog is closed.
    property var made: null

    // Shows the folder at `folderUrl`, open or closed: the application's one way to change the
    // panel's folder (never `currentFolder` itself, whose change can end the window).
    function showFolder(folderUrl) {
        DrawnPanel.showDialogFolder(control, made, folderUrl)
    }

    onVisibleChanged: {
        drawn = visible ? DrawnPanel.of(control) : null
        if (!drawn)
            return
        made = drawn
        DrawnPanel.paintFolderBar(drawn)
        DrawnPanel.listShownFolder(drawn)
        DrawnPanel.matchNamesWithoutCase(drawn)
        DrawnPanel.showFilterName(drawn)
    }

    FolderBarCutMark {
        panel: control.drawn
    }

    PanelLocation {
        id: location
        drawn: control.drawn
        onFileEntered: place => {
            if (!place.exists) {
                location.say(place.absentText)
                return
            }
            control.drawn.selectedFile = place.url
            control.drawn.accept()
        }
    }

    Connections {
        target: control.drawn
        ignoreUnknownSignals: true
        function onCurrentFolderChanged() {
            DrawnPanel.keepDialogFolder(control, control.drawn)
            DrawnPanel.listShownFolder(control.drawn)
        }
    }
}
