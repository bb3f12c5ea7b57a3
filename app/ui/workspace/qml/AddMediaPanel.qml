import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// Shown while a project has no media: a title, a line of help and the three ways to link media.
// The options are disabled while the store records a processing activity.
TamrikPanel {
    id: panel
    property bool addEnabled: true
    signal addPhotos()
    signal addFolder()
    signal addVideo()

    padding: 20

    ColumnLayout {
        width: panel.availableWidth
        spacing: 18
        ColumnLayout {
            spacing: 5
            Text {
                textFormat: Text.PlainText
                objectName: "addMediaTitle"
                text: "Add Media"
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.title2Size
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                text: "Choose photos, a folder, or a video."
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.secondaryText
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }
        }
        GridLayout {
            objectName: "addMediaOptions"
            columns: 3
            columnSpacing: 14
            rowSpacing: 14
            Layout.fillWidth: true
            AddMediaOptionCard {
                objectName: "photosOption"
                symbol: "photo"
                title: "Photos"
                subtitle: "Choose individual photos."
                enabled: panel.addEnabled
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: panel.addPhotos()
            }
            AddMediaOptionCard {
                objectName: "folderOption"
                symbol: "photo.on.rectangle"
                title: "Folder"
                subtitle: "Photos, or a COLMAP folder."
                enabled: panel.addEnabled
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: panel.addFolder()
            }
            AddMediaOptionCard {
                objectName: "videoOption"
                symbol: "video"
                title: "Video"
                subtitle: "Choose one video file."
                enabled: panel.addEnabled
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: panel.addVideo()
            }
        }
    }
}
