import QtQuick
import QtQuick.Dialogs
import "DrawnPanel.js" as DrawnPanel

// The save panel. Qt's drawn panel (where the desktop has none) empties the name field and
// disables its save button whenever another folder is shown, so a file could only be saved in
// the folder the panel opened in: this panel keeps the name the person last typed or picked
// across folders, as the desktops' own panels do.
FileDialog {
    id: control
    fileMode: FileDialog.SaveFile

    // Qt's drawn panel while it is open, else null.
    property var drawn: null
    // The file name the panel proposes in every folder it shows.
    property string chosenName

    onVisibleChanged: {
        drawn = visible ? DrawnPanel.of(control) : null
        if (!drawn)
            return
        chosenName = drawn.fileName
        DrawnPanel.showFilterName(drawn)
    }

    Connections {
        target: control.drawn
        ignoreUnknownSignals: true
        function onSelectedFileChanged() {
            const panel = control.drawn
            // A folder picked in the list is for going into, not a name to save under.
            const rows = DrawnPanel.list(panel)
            const row = rows ? rows.currentItem : null
            const pickedFolder = row && row.fileIsDir && row.fileUrl.toString() === panel.selectedFile.toString()
            if (panel.fileName !== "" && !pickedFolder)
                control.chosenName = panel.fileName
        }
        function onCurrentFolderChanged() {
            if (control.chosenName !== "")
                control.drawn.fileName = control.chosenName
        }
    }
}
