import QtQuick
import OrvaleTamrik.Theme

// The last scene-transform, export or upload text over the viewer, red for a failure. A failure
// carries a close button: it stays after its sheet has closed until the person dismisses it.
// `detail`, when given, is its second line and its tooltip (the folder an export went to; the
// line may be cut short, the tooltip shows it whole). The badge is dark over the viewer in either
// scheme, so its failure is told in the dark scheme's error red, the red that reads on dark
// surfaces, on a fill dark enough for it to read at 4.5:1 over a white scene too (the system red
// on the lighter fill of a message read at about 4:1 over a grey one).
Rectangle {
    id: badge
    property string message
    property bool isError: false
    property string detail
    readonly property real maximumWidth: 420
    readonly property real closeWidth: isError ? 22 : 0
    signal dismissed()
    readonly property color errorRed: TamrikTheme.colorIn("errorText", true)

    implicitWidth: Math.min(maximumWidth, Math.max(label.implicitWidth, detailLabel.shownWidth) + 20 + closeWidth)
    implicitHeight: label.height + (detailLabel.visible ? detailLabel.height + 2 : 0) + 14
    radius: 8
    color: Qt.rgba(0, 0, 0, isError ? 0.82 : 0.62)
    border.width: 1
    border.color: isError ? Qt.rgba(errorRed.r, errorRed.g, errorRed.b, 0.18)
                          : Qt.rgba(1, 1, 1, 0.18)
    antialiasing: true
    Accessible.role: Accessible.StaticText
    Accessible.name: message
    Accessible.description: detail

    HoverHandler {
        id: hover
    }
    PlainToolTip {
        objectName: "statusBadgeToolTip"
        visible: hover.hovered && badge.detail.length > 0
        text: badge.detail
    }

    Text {
        id: label
        textFormat: Text.PlainText
        x: 10
        y: 7
        width: Math.min(implicitWidth, badge.maximumWidth - 20 - badge.closeWidth)
        text: badge.message
        objectName: "statusBadgeMessage"
        color: badge.isError ? badge.errorRed : Qt.rgba(1, 1, 1, 0.88)
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.captionSize
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    Text {
        id: detailLabel
        objectName: "statusBadgeDetail"
        readonly property real shownWidth: visible ? implicitWidth : 0
        visible: badge.detail.length > 0
        textFormat: Text.PlainText
        x: 10
        anchors.top: label.bottom
        anchors.topMargin: 2
        width: Math.min(implicitWidth, badge.maximumWidth - 20 - badge.closeWidth)
        text: badge.detail
        color: Qt.rgba(1, 1, 1, 0.62)
        font.family: TamrikTheme.fontFamily
        font.pixelSize: TamrikTheme.captionSize
        elide: Text.ElideMiddle
        Accessible.ignored: true
    }
    MouseArea {
        objectName: "statusBadgeDismiss"
        visible: badge.isError
        width: 22
        height: 22
        anchors.right: parent.right
        anchors.rightMargin: 3
        anchors.verticalCenter: parent.verticalCenter
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "Dismiss"
        onClicked: badge.dismissed()
        TamrikSymbol {
            anchors.centerIn: parent
            name: "xmark"
            size: 12
            color: parent.containsMouse ? Qt.rgba(1, 1, 1, 0.95) : Qt.rgba(1, 1, 1, 0.6)
        }
    }
}
