import QtQuick
import OrvaleTamrik.Photos

// One training photo from disk, decoded at `maxPixelSize` on its longer side; black at 18 % and
// the "photo" symbol until the picture is there or when it cannot be decoded.
PhotoThumbnail {
    property string url
    property string accessURL
    property int maxPixelSize: 384
    source: url
    accessPath: accessURL
    requestSize: Qt.size(maxPixelSize, maxPixelSize)
    pixelScale: 1
    fill: true
    logCategory: "TrainingQualityInspector"
    symbolSize: 18
}
