import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics
import OrvaleTamrik.Health

// The calm account of a run: the photos being connected, the four-step journey track, a title and
// a short detail.
Rectangle {
    id: view
    required property ReconstructionResultPreviewModel model
    color: TamrikTheme.windowBackground

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(Math.max(parent.width - 24, 1), 1100)
        spacing: 16
        Item {
            id: stageArea
            objectName: "liveStage"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(Math.max(view.width - 24, 1), 1100)
            Layout.preferredHeight: Math.min(Math.max(view.height - 150, 300), 470)
            ReconstructionPhotoMatchingView {
                anchors.fill: parent
                visible: view.model.shownPhotos.length > 0
                items: view.model.shownPhotos
            }
            DiagnosticEmptyState {
                objectName: "preparingPhotos"
                anchors.fill: parent
                // Only a run prepares photos: before one, the title under it says what there is.
                visible: view.model.shownPhotos.length === 0 && view.model.isRunning
                symbol: "photo.stack"
                title: "Preparing photos"
                description: "Your photos will appear here."
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            spacing: 14
            ReconstructionJourneyTrack {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(600, view.width - 24)
                model: view.model
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.minimumHeight: 52
                spacing: 5
                Accessible.role: Accessible.StaticText
                Accessible.name: view.model.calmTitle + ". " + view.model.calmDetail
                Text {
                    textFormat: Text.PlainText
                    objectName: "calmTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: view.model.calmTitle
                    font.pixelSize: TamrikTheme.title3Size
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "calmDetail"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 600
                    horizontalAlignment: Text.AlignHCenter
                    text: view.model.calmDetail
                    wrapMode: Text.WordWrap
                    // A failure names the files it left out and why: room for a few of them.
                    maximumLineCount: 6
                    elide: Text.ElideRight
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                }
            }
        }
    }
}
