import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// A thin linear progress bar in the theme's colours.
T.ProgressBar {
    id: bar
    implicitWidth: 200
    implicitHeight: 6
    background: Rectangle {
        implicitHeight: 6
        radius: 3
        color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.08)
    }
    contentItem: Item {
        Rectangle {
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: TamrikTheme.accent
        }
    }
}
