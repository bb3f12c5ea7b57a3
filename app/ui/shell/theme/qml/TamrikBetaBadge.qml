import QtQuick
import OrvaleTamrik.Theme

// A small capsule reading "BETA", 17 points high.
Rectangle {
    id: badge
    property bool isOnDarkSurface: false
    readonly property bool usesDark: TamrikTheme.dark || isOnDarkSurface

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 17
    radius: height / 2
    color: TamrikTheme.colorIn("badgeFill", usesDark)
    border.width: 1
    border.color: TamrikTheme.colorIn("badgeStroke", usesDark)
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: "Beta"

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "BETA"
        font: TamrikTheme.badgeFont
        color: TamrikTheme.colorIn("badgeLabel", badge.usesDark)
        Accessible.ignored: true
    }
}
