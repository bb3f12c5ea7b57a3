import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// One training photo of the strip: 112 x 62, an accent border while selected, a white wash while
// hovered and not selected.
Item {
    id: thumb
    property string photoName
    property string imagePath
    property string projectPath
    property bool isSelected: false
    signal selected()
    readonly property bool isHovering: hover.hovered

    width: 112
    height: 62
    Accessible.role: Accessible.Button
    Accessible.name: photoName
    Accessible.selected: isSelected

    layer.enabled: isSelected
    layer.effect: DropShadow {
        radius: 5
        samples: 11
        verticalOffset: 1
        color: Qt.rgba(TamrikTheme.accent.r, TamrikTheme.accent.g, TamrikTheme.accent.b, 0.32)
    }

    Item {
        id: picture
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: picture.width; height: picture.height; radius: 5 }
        }
        TrainingLocalImageView {
            id: photo
            objectName: "thumbnailPhoto"
            anchors.fill: parent
            url: thumb.imagePath
            accessURL: thumb.projectPath
            maxPixelSize: 384
            visible: false
        }
        BrightnessContrast {
            id: brightened
            anchors.fill: parent
            source: photo
            brightness: thumb.isHovering ? 0.04 : 0
            visible: false
        }
        // The selected photo a little more vivid: saturation x 1.08.
        HueSaturation {
            objectName: "thumbnailSaturation"
            anchors.fill: parent
            source: brightened
            saturation: thumb.isSelected ? 0.08 : 0
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 5
        visible: thumb.isHovering && !thumb.isSelected
        color: Qt.rgba(1, 1, 1, 0.08)
    }
    Rectangle {
        objectName: "thumbnailBorder"
        anchors.fill: parent
        radius: 5
        color: "transparent"
        border.width: thumb.isSelected ? 2 : 1
        border.color: thumb.isSelected ? TamrikTheme.accent : Qt.rgba(1, 1, 1, thumb.isHovering ? 0.52 : 0.14)
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: thumb.selected() }
    TamrikHoverEffect { cornerRadius: 5 }
    PlainToolTip {
        visible: hover.hovered
        text: thumb.photoName
        delay: 600
    }
}
