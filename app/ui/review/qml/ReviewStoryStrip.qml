import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// A film strip of every frame: thumbnail, verdict dot and the mark of the shown photo.
Rectangle {
    id: strip
    required property ReconstructionReviewModel review
    radius: 10
    color: TamrikTheme.reviewPanel
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder

    ListView {
        id: list
        objectName: "storyStrip"
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        orientation: ListView.Horizontal
        spacing: 8
        leftMargin: 10
        rightMargin: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 200
        TamrikWheelScroll { flickable: list }
        // Rows that persist: a rebuild of the frames keeps the tiles and the scroll position.
        model: strip.review.frameRows
        delegate: Item {
            id: tile
            required property var frame
            readonly property bool selected: strip.review.selectedFrameID === frame.id
            objectName: "storyTile_" + frame.id
            width: 96
            height: list.height
            Accessible.role: Accessible.Button
            Accessible.name: frame.photoName
            Accessible.selected: selected
            Accessible.onPressAction: strip.review.selectFrame(frame.id)
            Item {
                id: face
                anchors.centerIn: parent
                width: 96
                height: 60
                ReviewImageView {
                    anchors.fill: parent
                    imagePath: tile.frame.imagePath
                    accessPath: tile.frame.accessPath
                    targetSize: Qt.size(420, 236)
                    fill: true
                }
                Rectangle {
                    x: 6
                    y: 6
                    width: 10
                    height: 10
                    radius: 5
                    color: TamrikTheme.reviewStateColor(tile.frame.state)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: tile.selected ? 2 : 1
                    border.color: tile.selected ? TamrikTheme.accent : TamrikTheme.reviewPanelBorder
                    antialiasing: true
                }
                HoverHandler { id: tileHover }
                TapHandler { onTapped: strip.review.selectFrame(tile.frame.id) }
                TamrikHoverEffect { cornerRadius: 8 }
                PlainToolTip {
                    visible: tileHover.hovered
                    delay: 500
                    text: tile.frame.photoName
                }
            }
        }
    }
}
