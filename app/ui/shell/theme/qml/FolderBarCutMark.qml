import QtQuick
import "DrawnPanel.js" as DrawnPanel

// The mark over the left edge of the folder bar of Qt's drawn panel `panel` while the bar's
// start is cut: a long path is scrolled to show the folder the panel is in, and the folders
// before it went off the bar's left edge with nothing to say so. An ellipsis over the bar's own
// fill, fading into the folder names to its right. It lies over the bar from outside (the bar
// puts whatever is given to it into its list of names, which scrolls and draws over it), raised
// above the bar, and takes no clicks: a click on it reaches the name below.
Item {
    id: mark
    objectName: "folderBarCutMark"
    property var panel: null
    // Found once for each panel: looking through the header, which the mark joins, is no binding.
    property var bar: null
    onPanelChanged: bar = panel ? DrawnPanel.folderBar(panel) : null
    // The bar's list of folder names, its only scrolling part.
    readonly property var names: bar ? bar.contentItem : null
    // The bar's column (the bar and the panel's title) and the header that holds it: the mark
    // is the header's, since the bar puts whatever is given to it into its list of names.
    readonly property var column: bar ? bar.parent : null
    readonly property var host: column ? column.parent : null
    // The bar's fill, which paintFolderBar gives it; its palette's field colour where the style
    // draws the bar without one.
    readonly property color fill: bar ? (bar.background ? bar.background.color : bar.palette.base) : "transparent"

    parent: host
    z: 1000
    x: names && column ? column.x + bar.x + names.x : 0
    y: names && column ? column.y + bar.y + names.y : 0
    width: 34
    height: names ? names.height : 0
    // Not while the location field stands in for the names (Ctrl+L).
    visible: !!names && names.visible && !names.atXBeginning && !(bar.textField && bar.textField.visible)

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: mark.fill }
            GradientStop { position: 0.6; color: mark.fill }
            GradientStop { position: 1.0; color: Qt.rgba(mark.fill.r, mark.fill.g, mark.fill.b, 0) }
        }
    }
    Text {
        objectName: "folderBarCutMarkText"
        anchors.left: parent.left
        anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2026"
        textFormat: Text.PlainText
        // The colour and font of the folder names themselves.
        color: mark.bar ? mark.bar.palette.windowText : "black"
        font.pixelSize: mark.bar ? Math.max(mark.bar.font.pixelSize, 14) : 14
        font.bold: true
    }
}
