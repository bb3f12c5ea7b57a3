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
        Loader {
            anchors.fill: parent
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
