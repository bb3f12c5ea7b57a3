import QtQuick
import OrvaleTamrik.Theme

// The hit shape of a rounded control, for its `containmentMask`: a press or a hover in a cut-off
// corner misses the control.
QtObject {
    required property Item target
    property real radius: TamrikTheme.cornerRadius
    function contains(point: point): bool {
        return TamrikTheme.roundedRectContains(target.width, target.height, radius, point)
    }
}
