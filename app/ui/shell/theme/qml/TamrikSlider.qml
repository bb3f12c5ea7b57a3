import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// A horizontal slider in the theme's colours: a thin capsule track, filled with the accent up to
// a round white knob. The fill is a capsule of its own that starts at the track's start, so no
// sliver of track colour shows around it at low values.
T.Slider {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitHandleWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitHandleHeight + topPadding + bottomPadding)
    padding: 2

    readonly property real trackHeight: 4
    readonly property real knobSize: 18

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 160
        implicitHeight: control.trackHeight
        width: control.availableWidth
        height: control.trackHeight
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12)
            antialiasing: true
        }
        Rectangle {
            // Up to the knob's centre; never narrower than the capsule's own ends.
            width: Math.max(height, control.handle.x - control.leftPadding + control.knobSize / 2)
            height: parent.height
            radius: height / 2
            color: TamrikTheme.accent
            antialiasing: true
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: control.knobSize
        implicitHeight: control.knobSize
        radius: width / 2
        color: control.pressed ? Qt.rgba(0.92, 0.92, 0.92, 1) : "white"
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? TamrikTheme.accent : (TamrikTheme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0, 0, 0, 0.18))
        antialiasing: true
    }
}
