import QtQuick
import QtQuick.Dialogs
import OrvaleTamrik.Theme
import "DrawnPanel.js" as DrawnPanel

// The save panel. The application asks itself before replacing a file, whichever panel
// answered, so no panel asks as well.
//
// Qt's drawn panel (where the desktop has none) gets the name wrong in several ways, and this
// panel keeps it itself: the name the person typed, or the file they picked, or else the
// suggested one, stays in the name field in every folder shown (Qt's panel empties it, or puts
// the name of the folder just left there), and the panel answers that name as a file URL read by
// the panels' rule (PanelPaths): a name holding "/" is a path, absolute, under the folder shown
// or, with "~", under home (Qt's panel joins folder and name as text, so a path went below the
// folder shown, and a "#" or "?" cut the path short). Return in the name field saves, as the
// panel's button does; a name that names a folder saves nothing: Return goes into that folder. A
// typed folder that is not there, or a "~name" of no user, is told beside the name field.
FileDialog {
    id: control
    fileMode: FileDialog.SaveFile
    options: FileDialog.DontConfirmOverwrite

    // Qt's drawn panel while it is open, else null; its name field.
    property var drawn: null
    property var nameField: null
    // The file name the panel answers in every folder it shows.
    property string chosenName
    // The last chosen name that named a file: kept when the person goes into a folder they
    // typed as the name.
    property string fileName
    // The folder the panel last showed: a change of the selection while the panel's folder
    // differs from it is Qt's own, on the way to another folder.
    property url shownFolder
    // Qt's drawn panel once the dialog has opened: it stays, hidden, while the dialog is closed.
    property var made: null

    // Shows the folder at `folderUrl`, open or closed: the application's one way to change the
    // panel's folder (never `currentFolder` itself, whose change can end the window).
    function showFolder(folderUrl) {
        DrawnPanel.showDialogFolder(control, made, folderUrl)
    }

    function chosenPlace() {
        return PanelPaths.place(drawn.currentFolder, chosenName)
    }

    // Points the panel's selection at the chosen name's place (none without a name, or for a
    // folder: either disables its save button) and shows that name.
    function keepChosenName() {
        const place = chosenPlace()
        if (place.path !== "" && !place.isFolder && !place.userPending)
            fileName = place.path.substring(place.path.lastIndexOf("/") + 1)
        const wanted = place.path === "" || place.isFolder ? "" : place.url.toString()
        if (drawn.selectedFile.toString() !== wanted)
            drawn.selectedFile = wanted
        if (nameField && nameField.text !== chosenName)
            nameField.text = chosenName
    }

    // Return was pressed while the home folder of the name's "~name" was being looked up: the
    // name is saved (or gone into) once that is known, unless the name changed meanwhile.
    property bool saveWhenKnown: false

    // Tells at once of a name typed as a folder ("Scans/") that is not there: the panel's button,
    // with no file to save, has nothing to say.
    function tellTypedFolder() {
        const place = chosenPlace()
        if (place.isFolder && place.folderMissing)
            location.say(place.missingText, nameField)
        else
            location.hush()
    }

    // Return in the name field: saves under the name, as the panel's button does, or goes into
    // the folder it names; a folder that is not there is told.
    function saveTypedName() {
        const place = chosenPlace()
        saveWhenKnown = place.userPending
        if (place.path === "" || place.userPending)
            return
        if (place.folderMissing) {
            location.say(place.missingText, nameField)
            return
        }
        if (place.isFolder) {
            chosenName = fileName
            DrawnPanel.showFolder(drawn, place.url)
            keepChosenName()
            return
        }
        keepChosenName()
        drawn.accept()
    }

    onVisibleChanged: {
        drawn = visible ? DrawnPanel.of(control) : null
        if (drawn)
            made = drawn
        nameField = drawn ? DrawnPanel.nameField(drawn) : null
        if (!drawn)
            return
        DrawnPanel.paintFolderBar(drawn)
        chosenName = drawn.fileName
        shownFolder = drawn.currentFolder
        keepChosenName()
        DrawnPanel.listShownFolder(drawn)
        DrawnPanel.showFilterName(drawn)
    }

    FolderBarCutMark {
        panel: control.drawn
    }

    PanelLocation {
        id: location
        drawn: control.drawn
        // A file's path: its folder is shown, with its name to save under.
        onFileEntered: place => {
            control.chosenName = place.path.substring(place.path.lastIndexOf("/") + 1)
            DrawnPanel.showFolder(control.drawn, place.folderUrl)
            control.keepChosenName()
        }
    }

    Connections {
        target: control.nameField
        ignoreUnknownSignals: true
        function onTextEdited() {
            control.saveWhenKnown = false
            control.chosenName = control.nameField.text
            control.keepChosenName()
            control.tellTypedFolder()
        }
        function onAccepted() {
            control.saveTypedName()
        }
    }

    Connections {
        target: PanelPaths
        function onUserLookedUp() {
            if (!control.drawn)
                return
            control.keepChosenName()
            if (control.saveWhenKnown)
                control.saveTypedName()
            else
                control.tellTypedFolder()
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
            DrawnPanel.keepDialogFolder(control, control.drawn)
            control.shownFolder = control.drawn.currentFolder
            control.keepChosenName()
            DrawnPanel.listShownFolder(control.drawn)
        }
    }
}
