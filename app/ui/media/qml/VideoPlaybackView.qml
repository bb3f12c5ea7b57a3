import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// A muted player for one video: the picture fitted on black, then play/pause, a scrubbing slider
// and the elapsed/total time. A video its reader refuses shows the reason instead; one whose data
// ends before the length its file states says what is missing below the controls.
Column {
    id: view
    property string path
    readonly property alias controller: playback
    readonly property alias output: videoOutput
    readonly property bool isRefused: playback.refusal.length > 0
    // What of the video its data does not hold, once the player found out.
    readonly property string lostStretch: playback.lostStretch
    spacing: 10

    VideoPlaybackController {
        id: playback
        source: view.path
        videoOutput: videoOutput
    }
    Component.onDestruction: playback.stopPlayback()

    Text {
        objectName: "playbackRefusal"
        visible: view.isRefused
        width: view.width
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: playback.refusal
        font.pixelSize: TamrikTheme.captionSize + 1
        color: MediaColors.secondaryText
    }
    Rectangle {
        objectName: "videoPicture"
        visible: !view.isRefused
        width: view.width
        height: Math.round(width * 9 / 16)
        radius: 8
        color: "black"
        clip: true
        VideoFrameView {
            id: videoOutput
            objectName: "videoOutput"
            anchors.fill: parent
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: MediaColors.hairline
        }
    }
    Row {
        visible: !view.isRefused
        width: view.width
        height: 34
        spacing: 10
        AbstractButton {
            id: playButton
            objectName: "playButton"
            width: 34
            height: 34
            activeFocusOnTab: true
            Accessible.name: playback.isPlaying ? "Pause" : "Play"
            onClicked: playback.togglePlayback()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: TamrikSymbol {
                name: playback.isPlaying ? "pause.fill" : "play.fill"
                size: 18
                font.weight: Font.Bold
                color: TamrikTheme.primaryText
            }
            background: Rectangle {
                radius: 8
                color: MediaColors.well
                border.width: playButton.visualFocus ? 2 : 0
                border.color: TamrikTheme.accent
            }
            TamrikHoverEffect { cornerRadius: 8 }
        }
        TamrikSlider {
            id: slider
            objectName: "playbackSlider"
            width: view.width - 34 - timeLabel.width - 20
            anchors.verticalCenter: parent.verticalCenter
            from: 0
            to: playback.sliderMaximum
            value: playback.currentTime
            activeFocusOnTab: true
            // Arrow keys move by a second.
            stepSize: 0
            onPressedChanged: playback.scrubEditingChanged(pressed)
            onMoved: playback.setSliderValue(value)
            Keys.onLeftPressed: playback.setSliderValue(Math.max(0, playback.currentTime - 1))
            Keys.onRightPressed: playback.setSliderValue(Math.min(playback.sliderMaximum, playback.currentTime + 1))
            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                radius: 6
                color: "transparent"
                border.width: slider.visualFocus ? 2 : 0
                border.color: TamrikTheme.accent
            }
        }
        Text {
            id: timeLabel
            textFormat: Text.PlainText
            objectName: "timeLabel"
            width: Math.max(80, implicitWidth)
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: playback.timeText
            font.pixelSize: TamrikTheme.captionSize + 1
            color: MediaColors.secondaryText
        }
    }
    Text {
        objectName: "playbackLostStretch"
        visible: !view.isRefused && text !== ""
        width: view.width
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: playback.lostStretch
        font.pixelSize: TamrikTheme.captionSize + 1
        color: MediaColors.secondaryText
    }
}
