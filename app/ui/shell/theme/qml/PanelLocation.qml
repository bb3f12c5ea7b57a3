import QtQuick
import OrvaleTamrik.Theme
import "DrawnPanel.js" as DrawnPanel

// The location field (Ctrl+L) of Qt's drawn panel `drawn`, read by the panels' own rule: a folder
// typed there is shown, one that is not there is told by its path and the panel stays where it
// is; a typed path that names no folder is handed to the panel (`fileEntered`), which knows
// what a file means to it.
Item {
    id: location
    property var drawn: null
    signal fileEntered(var place)

    // Shows `text` beside the folder bar, or beside the item `near`, for a few seconds.
    function say(text, near) {
        message.parent = near || DrawnPanel.folderBar(drawn)
        message.text = text
        message.open()
    }

    function hush() {
        message.close()
    }

    // The text entered while the home folder of its "~name" was still being looked up: it is
    // gone to once that is known, unless something else was entered meanwhile.
    property string waitingText

    function go(text) {
        const panel = location.drawn
        if (!panel)
            return
        const place = PanelPaths.place(panel.currentFolder, text)
        location.waitingText = place.userPending ? text : ""
        if (place.path === "" || place.userPending)
            return
        if (place.isFolder && !place.folderMissing)
            DrawnPanel.showFolder(panel, place.url)
        else if (place.folderMissing)
            location.say(place.missingText)
        else
            location.fileEntered(place)
    }

    PanelLocationField {
        field: location.drawn ? DrawnPanel.locationField(location.drawn) : null
        onEntered: text => {
            message.close()
            // The field goes as it goes for Qt's own reading: its leaving focus hides it.
            DrawnPanel.leaveLocationField(location.drawn)
            location.go(text)
        }
    }

    Connections {
        target: PanelPaths
        function onUserLookedUp() {
            if (location.waitingText !== "")
                location.go(location.waitingText)
        }
    }

    PlainToolTip {
        id: message
        delay: 0
        timeout: 6000
        Component.onCompleted: contentItem.objectName = "panelPlaceMessage"
    }
}
