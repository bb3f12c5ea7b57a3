import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// The window's one tooltip: the attached tooltips of every control (installed as the engine's
// shared tooltip, see installTamrikToolTip) and the views' own. Its text is never read as markup
// (it may show a file's name). It sits just beside the control it explains, lined up with its
// leading edge, in the gap the window's layouts leave between controls, rather than on the text
// above the control where Qt Quick's own tooltip sat: below it, or above it in the window's bottom
// third. At most 360 points wide, on the panel colour with a hairline and a soft shadow, so that
// it stands apart from whatever it covers.
ToolTip {
    id: tip
    readonly property Item target: parent
    readonly property real gap: 2
    // Controls in the window's bottom third (footers, bottom bars, the sidebar's last entries)
    // stand close together with open space above them: there the tooltip goes above.
    readonly property bool showsAbove: target && target.Window.window
                                       ? target.mapToItem(null, 0, target.height / 2).y > target.Window.window.height * 2 / 3
                                       : false

    delay: 700
    margins: 6
    leftPadding: 9
    rightPadding: 9
    topPadding: 4
    bottomPadding: 4
    x: 0
    y: !target ? 0 : (showsAbove ? -implicitHeight - gap : target.height + gap)
    width: Math.min(implicitWidth, 360)

    // A tooltip describes its control as it was when the pointer came to it: once what it says
    // changes (the control changed under the resting pointer, "Sign In" became "Cancel Sign In")
    // it goes, and the control's new text shows when the pointer comes to it again. One shown for
    // another control takes its text just before it opens, so it still opens.
    onTextChanged: if (visible) close()

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font.pixelSize: TamrikTheme.captionSize + 1
        color: TamrikTheme.primaryText
        wrapMode: Text.Wrap
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: -2
            radius: 6
            color: TamrikTheme.hoverShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: TamrikTheme.panelFill
            border.color: TamrikTheme.hairline
        }
    }
}
