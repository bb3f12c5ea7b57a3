import QtQuick
import QtQuick.Controls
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

    // The brightening and the shadow are drawn with plain rounded rectangles, never through a layer
    // and graphical effects made for the hover: without a GPU the shaders of each new set of
    // effects were compiled again by the software renderer, on the thread the window waits for at
    // its next frame, a few hundred milliseconds a hover.
    Rectangle {
        objectName: "hoverBrightening"
        anchors.fill: parent
        radius: effect.cornerRadius
        color: "white"
        opacity: effect.brightness
        visible: opacity > 0
        antialiasing: true
    }
    // The soft shadow: rings outside the control's rounded shape, fading outward and reaching
    // further below it (by the offset) than above it. They stand behind the control's own content
    // and never cover it, so a control that is partly transparent shows no shadow through itself.
    Item {
        id: shadow
        objectName: "hoverShadow"
        parent: effect.target
        z: -1
        anchors.fill: parent
        visible: effect.shadowRadius > 0.5 && effect.shadowColor.a > 0
        readonly property var weights: [0.55, 0.3, 0.15, 0.06]
        readonly property real ringWidth: effect.shadowRadius / weights.length
        readonly property real ringStep: effect.shadowOffset / weights.length
        // Made while the shadow shows: most controls are never hovered.
        Repeater {
            model: shadow.visible ? shadow.weights.length : 0
            Rectangle {
                required property int index
                readonly property real reach: (index + 1) * shadow.ringWidth
                x: -reach
                y: -reach + index * shadow.ringStep
                width: shadow.width + 2 * reach
                height: shadow.height + 2 * reach
                radius: effect.cornerRadius + reach
                color: "transparent"
                // Each ring past the first a little wider than its step outward, so the shift
                // downward leaves no seam between one ring and the next.
                border.width: shadow.ringWidth + (index > 0 ? shadow.ringStep : 0)
                border.color: Qt.rgba(effect.shadowColor.r, effect.shadowColor.g, effect.shadowColor.b,
                                      effect.shadowColor.a * shadow.weights[index])
                antialiasing: true
            }
        }
    }
}
