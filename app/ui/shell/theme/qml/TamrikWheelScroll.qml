import QtQuick

// Scrolling of a list by the mouse wheel and the touchpad (`flickable`, a ListView or Flickable
// that runs one way): a turn of the wheel, or a swipe either way, moves it along by the turn and
// stops at its ends. Qt's own reading of the wheel falls short: a list that runs sideways reads
// only the wheel's sideways part, so a wheel without one did not move it at all, and one that runs
// down stopped a little before its end, the last row cut.
WheelHandler {
    required property Flickable flickable
    // The list runs sideways (a strip), else down.
    property bool sideways: true
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
    onWheel: event => {
        if (!flickable)
            return
        // The touchpad tells pixels; a wheel tells eighths of a degree, 120 a notch: a notch
        // moves the list by about one thumbnail or two rows.
        const delta = event.pixelDelta.x !== 0 || event.pixelDelta.y !== 0 ? event.pixelDelta : event.angleDelta
        const along = Math.abs(delta.x) > Math.abs(delta.y) ? delta.x : delta.y
        if (sideways) {
            const first = flickable.originX - flickable.leftMargin
            const last = Math.max(first, flickable.originX + flickable.contentWidth + flickable.rightMargin - flickable.width)
            flickable.contentX = Math.max(first, Math.min(last, flickable.contentX - along))
        } else {
            const top = flickable.originY - flickable.topMargin
            const bottom = Math.max(top, flickable.originY + flickable.contentHeight + flickable.bottomMargin - flickable.height)
            flickable.contentY = Math.max(top, Math.min(bottom, flickable.contentY - along))
        }
        event.accepted = true
    }
}
