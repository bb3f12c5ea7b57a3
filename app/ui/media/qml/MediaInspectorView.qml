import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// The selected item's preview, name, statistics and, for a video, the frame-extraction section.
// The host sets the inputs and carries out extraction and cancelling when asked.
TamrikPanel {
    id: inspector
    padding: 14

    property alias item: inspectorModel.item
    property alias projectPath: inspectorModel.projectPath
    property alias snapshot: inspectorModel.snapshot
    property alias refreshToken: inspectorModel.refreshToken
    property alias isExtractingFrames: inspectorModel.isExtractingFrames
    property alias frameExtractionMessage: inspectorModel.frameExtractionMessage
    property alias frameExtractionProgress: inspectorModel.frameExtractionProgress
    readonly property alias model: inspectorModel
    readonly property Item player: content.item && content.item.player ? content.item.player : null

    // The video item, the preset's raw value ("auto", "balanced", "more") and the frame cap (null
    // for none).
    signal extractFrames(var item, string preset, var maxFrameCount)
    signal cancelFrameExtraction()

    MediaInspectorModel {
        id: inspectorModel
        onExtractFramesRequested: function (item, preset, maxFrameCount) { inspector.extractFrames(item, preset, maxFrameCount) }
        onCancelFrameExtractionRequested: inspector.cancelFrameExtraction()
    }

    contentItem: Loader {
        id: content
        sourceComponent: inspectorModel.hasItem ? details : unavailable
    }

    Component {
        id: unavailable
        Item {
            objectName: "noMediaSelected"
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 8
                TamrikSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "photo.on.rectangle"
                    size: 40
                    color: MediaColors.secondaryText
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "No media selected"
                    font.pixelSize: TamrikTheme.title3Size
                    font.weight: Font.Bold
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Select a photo or video."
                    font.pixelSize: TamrikTheme.calloutSize
                    color: MediaColors.secondaryText
                }
            }
        }
    }

    Component {
        id: details
        ScrollView {
            id: scroller
            objectName: "inspectorScroll"
            property Item player: videoLoader.item
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            Column {
                width: scroller.availableWidth
                spacing: 14

                Loader {
                    id: videoLoader
                    width: parent.width
                    // A video the readers refuse has no player: its reason stands below, once.
                    active: inspectorModel.isVideo && !inspectorModel.isRefusedVideo
                    visible: active
                    sourceComponent: VideoPlaybackView {
                        objectName: "videoPlayback"
                        width: videoLoader.width
                        path: inspectorModel.itemPath
                        // Its data ends before the file's stated length: the Duration row below
                        // tells the length the data holds, as the player does.
                        onLostStretchChanged: if (lostStretch !== "") inspectorModel.dataLengthSeconds = controller.duration
                    }
                }
                Item {
                    objectName: "photoPreview"
                    visible: !inspectorModel.isVideo
                    width: parent.width
                    height: Math.round(width * 9 / 16)
                    MediaThumbnailView {
                        objectName: "inspectorThumbnail"
                        anchors.fill: parent
                        itemID: inspectorModel.isVideo ? "" : inspectorModel.itemID
                        path: inspectorModel.isVideo ? "" : inspectorModel.itemPath
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: MediaColors.hairline
                    }
                }

                Column {
                    width: parent.width
                    spacing: 4
                    Text {
                        objectName: "inspectorTitle"
                        width: parent.width
                        text: inspectorModel.displayName
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: TamrikTheme.bodySize
                        font.weight: Font.DemiBold
                        color: TamrikTheme.primaryText
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "inspectorKind"
                        text: inspectorModel.kindText
                        font.pixelSize: TamrikTheme.calloutSize
                        color: inspectorModel.isNotPicture || inspectorModel.isRefusedVideo
                               ? TamrikTheme.warningText : MediaColors.secondaryText
                    }
                    Text {
                        objectName: "inspectorRefusal"
                        visible: text !== ""
                        width: parent.width
                        text: inspectorModel.refusalText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: TamrikTheme.calloutSize
                        color: MediaColors.secondaryText
                    }
                }

                Rectangle {
                    objectName: "statsPanel"
                    width: parent.width
                    height: statColumn.height
                    radius: 8
                    color: MediaColors.surface
                    Column {
                        id: statColumn
                        width: parent.width
                        Repeater {
                            model: inspectorModel.statRows
                            delegate: MediaStatRow {
                                required property var modelData
                                objectName: "statRow"
                                width: statColumn.width
                                title: modelData.title
                                value: modelData.value
                            }
                        }
                    }
                }

                Loader {
                    width: parent.width
                    // No frame of a video the readers refuse can be read: nothing to extract.
                    active: inspectorModel.isVideo && !inspectorModel.isRefusedVideo
                    visible: active
                    sourceComponent: FrameExtractionSection {
                        width: parent ? parent.width : 0
                        model: inspectorModel
                    }
                }
            }
        }
    }
}
