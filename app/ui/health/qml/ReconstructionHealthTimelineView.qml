import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Health

// Capture confidence along the registered photos; a click selects the photo under it. Its lines
// are white: the host gives it a dark backdrop.
HealthTimelineItem {
    id: timeline
    objectName: "healthTimeline"
    Text {
        textFormat: Text.PlainText
        x: 10
        y: 10
        text: "Capture confidence"
        font.pixelSize: TamrikTheme.captionSize
        font.bold: true
        color: Qt.rgba(1, 1, 1, 0.76)
    }
}
