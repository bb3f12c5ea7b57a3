import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme

// Hover feedback for the control it is placed in (it fills its parent): while the pointer is over
// an enabled control, an outline of the control's radius, a slight brightening and a soft shadow,
// eased in and out over 120 ms, and the pointing-hand cursor. It never takes a click.
Item {
    id: effect
    property bool isEnabled: true
    property bool isProminent: false
    property real cornerRadius: TamrikTheme.cornerRadius
    property bool usesPointingHandCursor: true
    // The item that is brightened and lifted: the control itself.
    property Item target: parent
    // The control's help, shown while the pointer rests on it. The effect's hover takes the
    // pointer from items beside it, so a control with this effect tells its help through it.
    property string toolTip

    readonly property bool isHovering: tracker.hovered
    readonly property bool active: isHovering && isEnabled

    property real brightness: active ? (isProminent ? 0.035 : 0.055) : 0
    property real shadowRadius: active ? 10 : 0
    property real shadowOffset: active ? 4 : 0
    property color shadowColor: active ? TamrikTheme.hoverShadow : "transparent"
    property color borderColor: active ? (isProminent ? TamrikTheme.hoverBorderProminent : TamrikTheme.hoverBorder)
                                       : "transparent"
    property real borderWidth: active ? 1 : 0

    Behavior on brightness { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on shadowRadius { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on shadowOffset { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on shadowColor { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on borderColor { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on borderWidth { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }

    anchors.fill: parent
    z: 1000
    // The hover (and its cursor) follows the control's rounded shape, not its bounding box.
    containmentMask: TamrikRoundedMask { target: effect; radius: effect.cornerRadius }

    ToolTip.visible: toolTip.length > 0 && isHovering
    ToolTip.delay: 700
    ToolTip.text: toolTip

    HoverHandler {
        id: tracker
        // The pointing-hand region: it shows the cursor and lets every click through.
        cursorShape: effect.isEnabled && effect.usesPointingHandCursor ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    Rectangle {
        objectName: "hoverBorder"
        anchors.fill: parent
        radius: effect.cornerRadius
        color: "transparent"
        border.width: effect.borderWidth
        border.color: effect.borderColor
        antialiasing: true
    }

    // The brightening and the shadow apply to the whole control, drawn through its layer while
    // any of it shows.
    Binding {
        target: effect.target
        property: "layer.enabled"
        value: effect.brightness > 0 || effect.shadowRadius > 0
        when: effect.target !== null
    }
    Binding {
        target: effect.target
        property: "layer.effect"
        value: lifted
        when: effect.target !== null
    }
    Component {
        id: lifted
        Item {
            property var source
            BrightnessContrast {
                id: brightened
                anchors.fill: parent
                source: parent.source
                brightness: effect.brightness
                visible: false
            }
            DropShadow {
                anchors.fill: parent
                source: brightened
                transparentBorder: true
                radius: effect.shadowRadius
                samples: 21
                horizontalOffset: 0
                verticalOffset: effect.shadowOffset
                color: effect.shadowColor
            }
        }
    }
}
