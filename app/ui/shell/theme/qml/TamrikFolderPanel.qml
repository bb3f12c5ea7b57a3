import QtQuick
import QtQuick.Dialogs
import OrvaleTamrik.Theme
import "DrawnPanel.js" as DrawnPanel

// The folder panel. Qt's drawn panel (where the desktop has none) selects the first subfolder of
// every folder it shows, so its accept button chose a folder the person never picked, and did
// nothing in a folder without subfolders. This panel chooses what the person picked: the folder
// they clicked in the list, else the folder they are in. A folder with a "#" or "?" in its path
// lists what it holds. A folder typed into its location field (Ctrl+L) is read by the panels'
// rule and shown.
FolderDialog {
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

    function chooseShownFolder() {
        DrawnPanel.listShownFolder(drawn)
        const rows = DrawnPanel.list(drawn)
        if (rows)
            rows.currentIndex = -1
        drawn.selectedFolder = drawn.currentFolder
    }

    onVisibleChanged: {
        drawn = visible ? DrawnPanel.of(control) : null
        if (!drawn)
            return
        made = drawn
        DrawnPanel.paintFolderBar(drawn)
        chooseShownFolder()
    }

    FolderBarCutMark {
        panel: control.drawn
    }

    PanelLocation {
        id: location
        drawn: control.drawn
        onFileEntered: place => location.say(place.exists ? place.notFolderText : place.absentText)
    }

    Connections {
        target: control.drawn
        ignoreUnknownSignals: true
        function onCurrentFolderChanged() {
            DrawnPanel.keepDialogFolder(control, control.drawn)
            control.chooseShownFolder()
        }
    }
}
