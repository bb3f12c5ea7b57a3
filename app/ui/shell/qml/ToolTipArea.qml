import QtQuick
import QtQuick.Controls

// The help text shown when the pointer rests on the item it fills; it takes no clicks. A control
// with a TamrikHoverEffect shows its help through the effect's toolTip instead (the effect's
// hover would keep the pointer from this area).
Item {
    id: area
    property string text
    anchors.fill: parent
    HoverHandler { id: tracker }
    ToolTip.visible: area.text.length > 0 && tracker.hovered
    ToolTip.delay: 700
    ToolTip.text: area.text
}
