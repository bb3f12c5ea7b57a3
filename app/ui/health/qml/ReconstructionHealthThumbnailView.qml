import QtQuick
import OrvaleTamrik.Photos

// A photo tile that loads its own thumbnail (360 x 360 points at scale 1); the previous picture
// stays while a new one loads.
PhotoThumbnail {
    property string imageURL
    source: imageURL
    requestSize: Qt.size(360, 360)
    pixelScale: 1
    fill: true
    symbolSize: 20
}
