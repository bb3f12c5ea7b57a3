import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// The media step: the add-media panel (or, once the project has media, the browser the
// workspace supplies) beside the inspector on a wide stage, above it on a narrow one.
Item {
    id: stage
    // Whether the project has media apart from its own extracted frames.
    property bool hasMedia: false
    property bool addEnabled: true
    // What the media lack to be reconstructed from (a refused video, a folder of videos): told
    // above the browser, which then shows what the media hold.
    property string notice
    // The media grid and the media inspector, supplied by the workspace.
    property Component browser
    property Component inspector
    signal addPhotos()
    signal addFolder()
    signal addVideo()

    MediaStageLayoutModel {
        id: layout
        stageWidth: stage.width
        stageHeight: stage.height
    }

    Item {
        objectName: "mediaBrowser"
        x: 0
        y: 0
        width: layout.browserWidth
        height: layout.browserHeight
        // Made only while the project has no media: a switch to a project with media makes no
        // panel it would hide.
        Loader {
            width: parent.width
            active: !stage.hasMedia
            sourceComponent: AddMediaPanel {
                objectName: "addMediaPanel"
                addEnabled: stage.addEnabled
                onAddPhotos: stage.addPhotos()
                onAddFolder: stage.addFolder()
                onAddVideo: stage.addVideo()
            }
        }
        Text {
            id: notice
            objectName: "mediaNotice"
            visible: stage.hasMedia && stage.notice !== ""
            width: parent.width
            height: visible ? implicitHeight + 10 : 0
            text: stage.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.warningText
        }
        Loader {
            y: notice.height
            width: parent.width
            height: parent.height - y
            active: stage.hasMedia
            sourceComponent: stage.browser
        }
    }
    Loader {
        objectName: "mediaInspector"
        x: layout.isWide ? layout.browserWidth + layout.spacing : 0
        y: layout.isWide ? 0 : layout.browserHeight + layout.spacing
        width: layout.inspectorWidth
        height: layout.inspectorHeight
        sourceComponent: stage.inspector
    }
}
