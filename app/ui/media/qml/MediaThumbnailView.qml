import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// The picture of one media item: its still thumbnail, or while a video tile is scrubbed the frame
// at the scrub position. The placeholder glyph shows until the picture is ready. Each load's
// source names its load identity, so a new identity drops the load before it and that load's
// late result never shows. Two images take turns: the shown picture stays until the next one is
// ready, so scrubbing does not flash the placeholder.
Item {
    id: view
    property string itemID
    property string path
    property bool isVideo: false
    // null, or 0 ... 1 while the pointer scrubs across a video.
    property var scrubFraction: null
    property real zoom: 1

    readonly property string loadIdentity: MediaThumbnails.loadIdentity(itemID, isVideo, scrubFraction)
    // The image that shows, and the identity of what it shows.
    property Image shown: null
    readonly property bool hasPicture: shown !== null && shown.status === Image.Ready
    readonly property string shownIdentity: hasPicture ? shown.identity : ""
    // The newest load ended without a picture: for a photo, the image reader cannot open it.
    property bool hasFailed: false

    function load(forget) {
        if (forget) {
            first.source = ""
            second.source = ""
            shown = null
        }
        // The image that does not show takes the new load (and drops one it still had running).
        const next = shown === first ? second : first
        hasFailed = false
        next.identity = loadIdentity
        next.source = MediaThumbnails.source(path, loadIdentity, scrubFraction)
    }
    // A new view loads once, when its inputs are all set: each input set while it is being
    // made would build a source of its own.
    property bool isComplete: false
    onLoadIdentityChanged: if (isComplete) load(false)
    onPathChanged: if (isComplete) load(true)
    Component.onCompleted: {
        isComplete = true
        load(false)
    }

    clip: true

    Rectangle {
        anchors.fill: parent
        color: TamrikTheme.controlFill
    }
    TamrikSymbol {
        objectName: "thumbnailPlaceholder"
        anchors.centerIn: parent
        visible: !view.hasPicture
        readonly property bool isNotPicture: !view.isVideo && view.hasFailed && MediaThumbnails.readerProblem === ""
        name: view.isVideo ? "video" : isNotPicture ? "photo.badge.exclamationmark" : "photo"
        size: 24
        font.weight: Font.Medium
        color: isNotPicture ? TamrikTheme.systemOrange : TamrikTheme.secondaryText
    }
    component Picture: Image {
        property string identity
        anchors.fill: parent
        asynchronous: true
        // app/media keeps the one cache of thumbnails.
        cache: false
        fillMode: Image.PreserveAspectCrop
        smooth: true
        visible: view.shown === this && status === Image.Ready
        scale: view.zoom
        Accessible.ignored: true
        onStatusChanged: {
            if (identity !== view.loadIdentity) return
            // No picture for the newest load: the placeholder shows.
            if (status === Image.Ready) {
                view.shown = this
            } else if (status === Image.Error) {
                view.shown = null
                view.hasFailed = true
            }
        }
    }
    Picture { id: first; objectName: "thumbnailImage" }
    Picture { id: second; objectName: "thumbnailImage" }
}
