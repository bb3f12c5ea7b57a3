pragma Singleton
import QtQuick
import OrvaleTamrik.Theme

// The colours of the training and reconstruction panels, by colour scheme.
QtObject {
    readonly property bool dark: TamrikTheme.dark
    readonly property color panelSurface: dark ? Qt.rgba(0.075, 0.078, 0.084, 1) : "white"
    readonly property color panelBorder: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.58) : Qt.rgba(0, 0, 0, 0.55)
    readonly property color strongIcon: dark ? "white" : "black"
    readonly property color selectedSurface: dark ? Qt.rgba(0.11, 0.11, 0.115, 1) : Qt.rgba(0.985, 0.98, 0.965, 1)
    readonly property color selectedBorder: dark ? Qt.rgba(1, 1, 1, 0.62) : Qt.rgba(0, 0, 0, 0.42)
    readonly property color hoverTint: dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.035)
    readonly property color hoveredRowFill: dark ? Qt.rgba(1, 1, 1, 0.0495) : Qt.rgba(0, 0, 0, 0.035)
    readonly property color hoverBorder: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color primaryText: dark ? "white" : "black"
    // Eased transitions last this long unless the user asked for less motion.
    function duration(ms) { return TamrikTheme.reduceMotion ? 0 : ms }
}
