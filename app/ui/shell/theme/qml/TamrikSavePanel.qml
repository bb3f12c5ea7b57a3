import QtQuick
import QtQuick.Dialogs
import "DrawnPanel.js" as DrawnPanel

// The save panel. The application asks itself before replacing a file, whichever panel
// answered, so no panel asks as well.
//
// Qt's drawn panel (where the desktop has none) gets the name wrong in several ways, and this
// panel keeps it itself: the name the person typed, or the file they picked, or else the
// suggested one, stays in the name field in every folder shown (Qt's panel empties it, or puts
// the name of the folder just left there), and the panel answers that name in the folder shown
// as a file URL (Qt's panel joins folder and name as text, and a "#" or "?" in either then cut
// the path short, so the file went elsewhere under a shorter name).
FileDialog {
    id: control
    fileMode: FileDialog.SaveFile
    options: FileDialog.DontConfirmOverwrite

    // Qt's drawn panel while it is open, else null; its name field.
    property var drawn: null
    property var nameField: null
    // The file name the panel answers in every folder it shows.
    property string chosenName
    // The folder the panel last showed: a change of the selection while the panel's folder
    // differs from it is Qt's own, on the way to another folder.
    property url shownFolder

    // Points the panel's selection at the chosen name in the folder shown (none without a name,
    // which disables its save button) and shows that name.
    function keepChosenName() {
        const wanted = chosenName === "" ? "" : DrawnPanel.fileUrl(drawn.currentFolder, chosenName)
        if (drawn.selectedFile.toString() !== wanted)
            drawn.selectedFile = wanted
        if (nameField && nameField.text !== chosenName)
            nameField.text = chosenName
    }

    onVisibleChanged: {
        drawn = visible ? DrawnPanel.of(control) : null
        nameField = drawn ? DrawnPanel.nameField(drawn) : null
        if (!drawn)
            return
        chosenName = drawn.fileName
        shownFolder = drawn.currentFolder
        keepChosenName()
        DrawnPanel.listShownFolder(drawn)
        DrawnPanel.showFilterName(drawn)
    }

    Connections {
        target: control.nameField
        ignoreUnknownSignals: true
        function onTextEdited() {
            control.chosenName = control.nameField.text
            control.keepChosenName()
        }
    }

    Connections {
        target: control.drawn
        ignoreUnknownSignals: true
        function onSelectedFileChanged() {
            const panel = control.drawn
            if (panel.currentFolder.toString() !== control.shownFolder.toString())
                return
            const rows = DrawnPanel.list(panel)
            const row = rows ? rows.currentItem : null
            if (row && row.fileUrl.toString() === panel.selectedFile.toString()) {
                // A folder picked in the list is for going into, not a name to save under;
                // a file picked is the name to save under (its replacement is asked for).
                if (row.fileIsDir) {
                    if (control.nameField)
                        control.nameField.text = control.chosenName
                    return
                }
                control.chosenName = row.fileName
            }
            control.keepChosenName()
        }
        function onCurrentFolderChanged() {
            control.shownFolder = control.drawn.currentFolder
            control.keepChosenName()
            DrawnPanel.listShownFolder(control.drawn)
        }
    }
}
