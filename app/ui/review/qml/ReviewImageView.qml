import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The review's photo cell: a thumbnail loaded off the main thread, a spinner while it loads, a
// warning symbol when it failed and a plain photo symbol when there is no file.
Item {
    id: cell
    property string imagePath
    property string accessPath
    property size targetSize: Qt.size(420, 236)
    property bool fill: true
    property bool missingIsFailure: false
    property real symbolSize: 19
    readonly property string status: image.status
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: TamrikTheme.reviewWell
    }
    ReviewImageItem {
        id: image
        anchors.fill: parent
        imagePath: cell.imagePath
        accessPath: cell.accessPath
        targetSize: cell.targetSize
        fill: cell.fill
        missingIsFailure: cell.missingIsFailure
    }
    TamrikSpinner {
        anchors.centerIn: parent
        visible: image.status === "loading"
        color: TamrikTheme.reviewSecondary
    }
    TamrikSymbol {
        anchors.centerIn: parent
        visible: image.status === "failed" || image.status === "idle"
        name: image.status === "failed" ? "photo.badge.exclamationmark" : "photo"
        size: cell.symbolSize
        color: image.status === "failed"
               ? Qt.rgba(TamrikTheme.systemOrange.r, TamrikTheme.systemOrange.g, TamrikTheme.systemOrange.b, 0.78)
               : TamrikTheme.reviewSecondary
    }
}
