import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Photos

// A photo tile: black at 18 % under the decoded photo, the "photo" symbol while there is none,
// everything clipped to the tile. The tile takes the size its container gives it.
Item {
    id: tile
    property alias source: photo.source
    property alias accessPath: photo.accessPath
    property alias requestSize: photo.requestSize
    property alias pixelScale: photo.pixelScale
    property alias fill: photo.fill
    property alias logCategory: photo.logCategory
    property real symbolSize: 18
    readonly property alias hasImage: photo.hasImage
    readonly property alias photoItem: photo

    clip: true

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    PhotoThumbnailItem {
        id: photo
        objectName: "photoThumbnailImage"
        anchors.fill: parent
    }
    TamrikSymbol {
        objectName: "photoThumbnailPlaceholder"
        anchors.centerIn: parent
        visible: !photo.hasImage
        name: "photo"
        size: tile.symbolSize
        font.weight: Font.Medium
        color: TamrikTheme.secondaryText
    }
}
