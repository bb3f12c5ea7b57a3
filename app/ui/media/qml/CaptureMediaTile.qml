import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// One media item as a card: a 16:9 preview, a play badge on videos, the selection and hover look.
// A click selects the item, the context menu removes it; moving the pointer across a video's
// preview scrubs through the video. The card performs no action itself: it asks the grid.
FocusScope {
    id: tile
    // { id, displayName, isVideo, path, refusal }
    property var item: ({})
    property bool isSelected: false
    property real cardWidth: 148
    signal selectRequested(string itemID)
    // The card's context menu at a point of the card (the grid keeps one menu for all cards).
    signal menuRequested(string itemID, real x, real y)
    // The photo's preview loaded (isPicture) or the image reader refused it: the grid's counts
    // learn what each item is from the cards that have been shown.
    signal pictureChecked(string itemID, bool isPicture)

    property bool isHovering: false
    property var scrubFraction: null
    // A card given another item (a reused row) starts without hover or scrub.
    onItemChanged: {
        isHovering = false
        scrubFraction = null
    }

    readonly property bool isVideo: item.isVideo === true
    // A photo the image reader cannot open (damaged, or no picture at all): the reconstruction
    // leaves it out, so the card says so instead of showing a blank preview.
    // While no picture reader can start, the grid's notice names the cause and no tile is marked.
    readonly property bool isNotPicture: !isVideo && thumbnail.hasFailed && MediaThumbnails.readerProblem === ""
    // Why the readers refuse this video (empty while they read it), or this photo (one its
    // reader was ended on for trying more than being decoded): the reconstruction leaves it out,
    // and the card says so and why.
    readonly property string refusal: item.refusal || ""
    readonly property bool showsToolTip: isHovering && (item.displayName || "").length > 0
    readonly property real previewWidth: cardWidth - 6
    onIsNotPictureChanged: if (isNotPicture && item.id) pictureChecked(item.id, false)
    readonly property bool showsPicture: !isVideo && thumbnail.hasPicture
    onShowsPictureChanged: if (showsPicture && item.id) pictureChecked(item.id, true)

    width: cardWidth
    height: Math.round(previewWidth * 9 / 16) + 6
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: (item.displayName || "") + (isNotPicture && refusal === "" ? ", not a picture" : "")
                     + (refusal !== "" ? ", cannot be read: " + refusal : "")

    function openMenu(x, y) {
        tile.menuRequested(tile.item.id, x, y)
    }
    Keys.onPressed: function (event) {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            tile.selectRequested(tile.item.id)
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            tile.openMenu(tile.width / 2, tile.height / 2)
            event.accepted = true
        }
    }

    Rectangle {
        id: card
        objectName: "tileCard"
        anchors.fill: parent
        radius: 8
        color: MediaColors.surface
        antialiasing: true

        Item {
            id: preview
            objectName: "tilePreview"
            x: 3
            y: 3
            width: tile.previewWidth
            height: parent.height - 6
            clip: true

            MediaThumbnailView {
                id: thumbnail
                objectName: "tileThumbnail"
                anchors.fill: parent
                // A video the readers refuse shows its words in place of a picture (the view still
                // tells that it has none).
                opacity: tile.refusal === "" ? 1 : 0
                itemID: tile.item.id || ""
                path: tile.item.path || ""
                isVideo: tile.isVideo
                scrubFraction: tile.scrubFraction
                zoom: tile.isHovering ? 1.035 : 1
                Behavior on zoom { enabled: !TamrikTheme.reduceMotion; NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
            }
            Rectangle {
                objectName: "tileTint"
                anchors.fill: parent
                radius: 7
                visible: tile.isHovering && !tile.isSelected
                color: TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.16)
            }
            Loader {
                anchors.fill: parent
                active: tile.isNotPicture && tile.refusal === ""
                sourceComponent: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: 7
                        color: MediaColors.withOpacity(TamrikTheme.systemOrange, 0.12)
                    }
                    Text {
                        objectName: "notPictureText"
                        x: 6
                        width: parent.width - 12
                        y: parent.height - height - 6
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: "Not a picture"
                        font.pixelSize: TamrikTheme.captionSize
                        font.weight: Font.DemiBold
                        color: TamrikTheme.primaryText
                    }
                }
            }
            Loader {
                anchors.fill: parent
                active: tile.refusal !== ""
                sourceComponent: Item {
                    // Over the video placeholder or the photo's (opaque): the words take its place.
                    Rectangle {
                        anchors.fill: parent
                        radius: 7
                        color: MediaColors.surface
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 7
                        color: MediaColors.withOpacity(TamrikTheme.systemOrange, 0.12)
                    }
                    // While the pointer is on the card its tooltip says these words, the reason in
                    // full, in their place.
                    Column {
                        x: 6
                        width: parent.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        visible: !tile.showsToolTip
                        Text {
                            objectName: "refusedVideoText"
                            width: parent.width
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            text: "Cannot be read"
                            font.pixelSize: TamrikTheme.captionSize
                            font.weight: Font.DemiBold
                            color: TamrikTheme.primaryText
                        }
                        Text {
                            objectName: "refusedVideoReason"
                            width: parent.width
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            text: tile.refusal.charAt(0).toUpperCase() + tile.refusal.slice(1)
                            font.pixelSize: TamrikTheme.captionSize
                            color: TamrikTheme.secondaryText
                        }
                    }
                }
            }
            // A video's play badge and scrub marker; a photo's card makes neither. A video the
            // readers refuse plays nothing: its card keeps the words above in sight instead.
            Loader {
                anchors.fill: parent
                active: tile.isVideo && tile.refusal === ""
                sourceComponent: Item {
                    Rectangle {
                        objectName: "videoBadge"
                        x: 6
                        y: parent.height - height - 6
                        width: 24
                        height: 24
                        radius: 12
                        color: Qt.rgba(0, 0, 0, 0.48)
                        Accessible.name: "Video"
                        TamrikSymbol {
                            anchors.centerIn: parent
                            name: "play.fill"
                            size: 14
                            color: "white"
                        }
                    }
                    Rectangle {
                        objectName: "scrubMarker"
                        visible: tile.scrubFraction !== null
                        x: (tile.scrubFraction === null ? 0 : tile.scrubFraction) * parent.width
                        width: 2
                        height: parent.height
                        color: Qt.rgba(1, 1, 1, 0.86)
                    }
                }
            }
        }
        Rectangle {
            objectName: "tileBorder"
            anchors.fill: parent
            radius: 8
            color: "transparent"
            antialiasing: true
            border.width: tile.isSelected ? 2 : 1
            border.color: MediaColors.withOpacity(MediaColors.contrast,
                                                  MediaTileRules.borderOpacity(tile.isSelected, tile.isHovering))
            Behavior on border.color { enabled: !TamrikTheme.reduceMotion; ColorAnimation { duration: 140; easing.type: Easing.OutCubic } }
        }
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -3
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: TamrikTheme.accent
            visible: tile.activeFocus
        }
        // Made while the pointer is over the card: a grid shows hundreds of cards and scrolls
        // through them, and only the hovered one needs the effect.
        Loader {
            anchors.fill: parent
            z: 1000
            active: tile.isHovering
            sourceComponent: TamrikHoverEffect {
                isEnabled: true
                isProminent: false
                cornerRadius: 8
            }
        }
    }
    // Hover tracking of the whole card; over the preview (inside the 3-point margin) every move
    // scrubs a video, and leaving the preview ends the scrub. The card's own handler sees every
    // move: the hover effect above the preview takes the moves its siblings would get.
    HoverHandler {
        id: cardHover
        cursorShape: Qt.PointingHandCursor
        onHoveredChanged: {
            tile.isHovering = hovered
            if (!hovered) tile.scrubFraction = null
        }
        onPointChanged: {
            if (!hovered) return
            const p = point.position
            const inside = p.x >= preview.x && p.x <= preview.x + preview.width
                        && p.y >= preview.y && p.y <= preview.y + preview.height
            if (!inside) {
                tile.scrubFraction = null
                return
            }
            tile.isHovering = true
            tile.scrubFraction = MediaTileRules.hoverScrubFraction(tile.isVideo && tile.refusal === "", tile.scrubFraction,
                                                                  p.x - preview.x, preview.width)
        }
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        // A click selects without taking the keyboard focus (the focus ring is the keyboard's).
        onTapped: tile.selectRequested(tile.item.id)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: function (eventPoint) { tile.openMenu(eventPoint.position.x, eventPoint.position.y) }
    }
    Loader {
        active: tile.showsToolTip
        // Inside the card, over its picture's top: beside the card it covered the lines of the
        // grid (above a card low in the window, its section's "Video" line). A video the readers
        // refuse: the card's words, cut to its size, are told in full below the name.
        sourceComponent: PlainToolTip {
            parent: tile
            visible: true
            x: 6
            y: 6
            width: Math.min(implicitWidth, tile.width - 12)
            text: (tile.item.displayName || "")
                  + (tile.refusal === "" ? "" : "\nCannot be read: " + tile.refusal.charAt(0).toUpperCase() + tile.refusal.slice(1))
        }
    }
}
