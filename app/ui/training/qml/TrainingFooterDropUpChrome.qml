import QtQuick
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme

// The frame of an open drop-up: its content with a soft shadow below.
Item {
    id: chrome
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        layer.enabled: true
        layer.effect: DropShadow {
            radius: 16
            samples: 33
            verticalOffset: 8
            color: TamrikTheme.dark ? Qt.rgba(0, 0, 0, 0.34) : Qt.rgba(0, 0, 0, 0.14)
            transparentBorder: true
        }
    }
}
