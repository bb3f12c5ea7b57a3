import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics

// One place where the capture went wrong: the photos around it, where it is, the diagnosis and
// what to try.
Rectangle {
    id: card
    property var preview: ({})
    property string projectPath
    implicitHeight: motion.height + texts.implicitHeight + 28
    radius: 12
    color: TamrikTheme.reviewPanel
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: preview.accessibilityLabel || ""
    Accessible.description: preview.accessibilityValue || ""

    ReconstructionDiagnosticMotionPreviewView {
        id: motion
        x: 1
        y: 1
        width: card.width - 2
        height: Math.round(width * 9 / 16)
        items: card.preview.items || []
        accessPath: card.projectPath
        accessibilityLocation: card.preview.location || ""
    }
    ColumnLayout {
        id: texts
        x: 14
        y: motion.height + 14
        width: card.width - 28
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            // Where the issue lies, then the files it is about (a long name is cut in its
            // middle, so its start and its extension stay).
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    objectName: "issueLocation"
                    Layout.alignment: Qt.AlignBaseline
                    text: card.preview.location || ""
                    font.pixelSize: TamrikTheme.calloutSize
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "issuePhotoNames"
                    Layout.alignment: Qt.AlignBaseline
                    Layout.fillWidth: true
                    text: card.preview.photoNames || ""
                    elide: Text.ElideMiddle
                    font.pixelSize: TamrikTheme.calloutSize
                    color: TamrikTheme.secondaryText
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "issueTitle"
                Layout.fillWidth: true
                text: card.preview.title || ""
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.title3Size
                font.bold: true
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.preview.explanation || ""
                wrapMode: Text.WordWrap
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.secondaryText
            }
        }
        DiagnosticTryThisBox {
            Layout.fillWidth: true
            action: card.preview.action || ""
        }
    }
}
