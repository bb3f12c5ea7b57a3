pragma Singleton
import QtQuick
import OrvaleTamrik.Theme

// The colours of the media views and sheets that the theme's palette does not hold, by role, for
// the appearance the theme shows.
QtObject {
    readonly property bool dark: TamrikTheme.dark
    // Cards of the grid and the inspector's panels.
    readonly property color surface: dark ? Qt.rgba(0.11, 0.11, 0.115, 1) : Qt.rgba(0.985, 0.98, 0.965, 1)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    // Fields, chevron badges and boxes: white 0.055 / black 0.035.
    readonly property color well: dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035)
    readonly property color contrast: dark ? "white" : "black"
    // A sheet's own ground, around its panel.
    readonly property color backdrop: dark ? Qt.rgba(0.035, 0.037, 0.04, 1) : Qt.rgba(0.968, 0.96, 0.935, 1)
    // An unselected preset chip.
    readonly property color chipFill: dark ? Qt.rgba(0.075, 0.078, 0.084, 1) : "white"

    function withOpacity(base, opacity) {
        return Qt.rgba(base.r, base.g, base.b, base.a * opacity)
    }
}
