.pragma library

// Where the desktop offers no file panels of its own (no GTK platform theme), Qt Quick draws them
// itself, as a popup in the dialog's window. Qt 6.4's drawn panels get several choices wrong, and
// the panels built on them mend those through the drawn panel's own properties. Its folder bar
// is the one item that names the panel it belongs to.

// The panel Qt draws for `dialog` while it is open, or null when the desktop shows its own.
function of(dialog) {
    const window = dialog.parentWindow
    if (!window || !window.contentItem)
        return null
    let root = window.contentItem
    while (root.parent)
        root = root.parent
    return panelOfFolderBar(root)
}

function panelOfFolderBar(item) {
    if (!item.visible)
        return null
    if (item.dialog !== undefined && item.upButton !== undefined)
        return item.dialog
    for (let i = 0; i < item.children.length; ++i) {
        const found = panelOfFolderBar(item.children[i])
        if (found)
            return found
    }
    return null
}

// The panel's list of files and folders (its content, or inside the frame around it).
function list(panel) {
    return firstItem(panel.contentItem, item => item.currentIndex !== undefined && item.delegate !== undefined)
}

function firstItem(item, wanted) {
    if (!item)
        return null
    if (wanted(item))
        return item
    for (let i = 0; i < item.children.length; ++i) {
        const found = firstItem(item.children[i], wanted)
        if (found)
            return found
    }
    return null
}

// The filter menu shows the chosen filter's name ("Photos") rather than its whole text: with
// its several dozen patterns that runs far past the panel's edge. The patterns still filter.
function showFilterName(panel) {
    const menu = firstItem(panel.footer, item => item.textAt !== undefined && item.displayText !== undefined)
    if (!menu || menu.currentIndex < 0)
        return
    const text = menu.textAt(menu.currentIndex)
    const open = text.indexOf(" (")
    menu.displayText = open > 0 ? text.substring(0, open) : text
}

// The panel's list matches its name filters whatever the case of a name: Qt's drawn list matched
// them as written, so "Clip.Mov" was hidden from a panel of "*.mov" and "*.MOV".
function matchNamesWithoutCase(panel) {
    const rows = list(panel)
    if (rows && rows.model && rows.model.caseSensitive !== undefined)
        rows.model.caseSensitive = false
}

// The save panel's name field.
function nameField(panel) {
    return firstItem(panel.footer, item => item.objectName === "fileNameTextField")
}

// The local path a file URL names, decoded ("%23" is "#" again). A url value reads as its text
// with every reserved character still encoded, and a "%" of the name as "%25".
function localPath(url) {
    const text = url.toString()
    return text.startsWith("file://") ? decodeURIComponent(text.substring("file://".length)) : ""
}

// The panel's folder bar (breadcrumbs, up button, location field) and its location field.
function folderBar(panel) {
    const isBar = item => item.upButton !== undefined && item.textField !== undefined
    return firstItem(panel.header, isBar) || firstItem(panel.contentItem, isBar)
}

function locationField(panel) {
    const bar = folderBar(panel)
    return bar ? bar.textField : null
}

// Qt 6.4's drawn folder bar leaves its fill white whatever the palette, and writes the folders'
// names in the palette's text colour: in the dark appearance white on white. Its fill is the
// palette's field colour, its outline and the marks between the names the palette's mid tone,
// following the appearance while the panel is open.
function paintFolderBar(panel) {
    const bar = folderBar(panel)
    if (!bar || !bar.background)
        return
    bar.background.color = Qt.binding(() => bar.palette.base)
    bar.background.border.color = Qt.binding(() => bar.palette.mid)
    bar.palette.button = Qt.binding(() => bar.palette.mid)
}

// The location field hides itself when it loses the focus: the list takes it.
function leaveLocationField(panel) {
    const rows = list(panel)
    if (rows)
        rows.forceActiveFocus()
}

// Shows the folder at `folderUrl`. Qt 6.4's drawn panel, going to a folder, looks for the folder
// it comes from inside the new one by finding the new folder's path anywhere in the old one's;
// where it ends the old one ("/a/b/exports" shown, "/b/exports" asked for) no name is left to
// look for, and reading the first of none ended the window. Such a folder is reached by way of
// the root, whose path ends no other. The panel compares folders as URLs: one URL of the same
// path (a "/" at its end) is a change too, and takes the same way.
function showFolder(panel, folderUrl) {
    if (panel.currentFolder.toString() === folderUrl.toString())
        return
    const from = localPath(panel.currentFolder)
    const to = localPath(folderUrl)
    const at = from.indexOf(to)
    if (at >= 0 && from.substring(at + to.length).split("/").every(part => part === ""))
        panel.currentFolder = "file:///"
    panel.currentFolder = folderUrl
}

// The one way the application changes the folder of a panel `dialog` (a FileDialog or
// FolderDialog). Qt makes its drawn panel `made` when the dialog first opens and keeps it while
// the dialog is closed; every folder given to the dialog, open or not, goes straight on to that
// panel, past showFolder. The drawn panel is moved first, by showFolder, so the dialog hands it
// the folder it already shows, which it ignores.
function showDialogFolder(dialog, made, folderUrl) {
    if (made)
        showFolder(made, folderUrl)
    dialog.currentFolder = folderUrl
}

// The dialog's folder kept in step with the one its drawn panel `made` shows (the person went
// elsewhere in it): what the dialog hands on to the panel, when it opens again or at any time,
// is then the folder the panel shows, never the one it opened on.
function keepDialogFolder(dialog, made) {
    if (dialog.currentFolder.toString() !== made.currentFolder.toString())
        dialog.currentFolder = made.currentFolder
}

// Qt 6.4's folder list reads the path of its folder as a URL once more, so a "#" or "?" in the
// path ended it there (a folder "C# work" listed as empty) and a "%25" in it read as "%": the
// list is given the panel's folder with those signs encoded once more, which that reading undoes.
// The list's own folder no longer follows the panel's, so every panel calls this whenever it
// shows a folder.
function listShownFolder(panel) {
    const rows = list(panel)
    if (!rows || !rows.model || rows.model.folder === undefined)
        return
    const path = localPath(panel.currentFolder)
    if (path === "")
        return
    const once = path.replace(/%/g, "%25").replace(/#/g, "%23").replace(/\?/g, "%3F")
    const wanted = "file://" + once.split("/").map(encodeURIComponent).join("/")
    if (rows.model.folder.toString() !== wanted)
        rows.model.folder = wanted
}
