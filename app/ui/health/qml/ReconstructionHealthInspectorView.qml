import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics
import OrvaleTamrik.Health

// One photo's health in plain words: thumbnail, name, score and reasons, a verdict with three
// facts, a sudden-move warning, its weak links and, on request, the raw measures.
Item {
    id: inspector
    required property ReconstructionHealthHostModel host
    readonly property var info: host.inspector
    property bool showsDeveloperDetails: false

    DiagnosticEmptyState {
        objectName: "selectAPhoto"
        anchors.fill: parent
        visible: !inspector.host.hasSelection
        symbol: "photo"
        title: "Select a photo"
    }
    ScrollView {
        anchors.fill: parent
        visible: inspector.host.hasSelection
        contentWidth: availableWidth
        ColumnLayout {
            x: 14
            y: 14
            width: inspector.width - 28
            spacing: 14
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: width * 9 / 16
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    clip: true
                    ReconstructionHealthThumbnailView {
                        objectName: "inspectorThumbnail"
                        anchors.fill: parent
                        imageURL: inspector.info.path || ""
                        accessPath: inspector.host.projectPath
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 2
                    border.color: Qt.alpha(DiagnosticStateColors.color(inspector.info.color), 0.84)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    objectName: "inspectorName"
                    Layout.fillWidth: true
                    text: inspector.info.name || ""
                    elide: Text.ElideMiddle
                    font.pixelSize: TamrikTheme.bodySize
                    font.bold: true
                    color: TamrikTheme.primaryText
                }
                Text { textFormat: Text.PlainText; text: "Selected photo"; font.pixelSize: TamrikTheme.calloutSize; color: TamrikTheme.secondaryText }
            }
            RowLayout {
                spacing: 8
                ReconstructionHealthScorePill { label: inspector.info.pillText || ""; colorName: inspector.info.pillColor || "" }
                Row {
                    spacing: 5
                    Repeater {
                        model: inspector.info.chips || []
                        delegate: ReconstructionHealthReasonChip {
                            required property var modelData
                            title: modelData.title
                            colorName: modelData.color
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: verdict.implicitHeight + 20
                radius: 8
                color: TamrikTheme.reviewWell
                ColumnLayout {
                    id: verdict
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 10
                    Row {
                        spacing: 6
                        TamrikSymbol {
                            name: inspector.info.verdictSymbol || ""
                            color: DiagnosticStateColors.color(inspector.info.color)
                            size: TamrikTheme.calloutSize + 2
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "verdictTitle"
                            text: inspector.info.verdictTitle || ""
                            font.pixelSize: TamrikTheme.calloutSize
                            font.bold: true
                            color: DiagnosticStateColors.color(inspector.info.color)
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: inspector.info.verdictExplanation || ""
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.calloutSize
                        color: TamrikTheme.secondaryText
                    }
                    Repeater {
                        model: inspector.info.facts || []
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Text { textFormat: Text.PlainText; text: modelData.label; font.pixelSize: TamrikTheme.calloutSize; color: TamrikTheme.secondaryText }
                            Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "factValue"
                                text: modelData.value
                                font.pixelSize: TamrikTheme.calloutSize
                                font.bold: true
                                color: TamrikTheme.primaryText
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "poseJumpWarning"
                visible: inspector.info.poseJump === true
                Layout.fillWidth: true
                implicitHeight: jump.implicitHeight + 20
                radius: 8
                color: Qt.alpha(TamrikTheme.systemOrange, 0.12)
                ColumnLayout {
                    id: jump
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 8
                    Row {
                        spacing: 6
                        TamrikSymbol { name: "arrow.triangle.2.circlepath"; size: TamrikTheme.calloutSize + 2 }
                        Text { textFormat: Text.PlainText; text: "Camera moved suddenly"; font.pixelSize: TamrikTheme.calloutSize; font.bold: true; color: TamrikTheme.primaryText }
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: "This area may break if the phone moved too quickly. Retake this section more slowly if the preview looks wrong."
                        wrapMode: Text.WordWrap
                        font.pixelSize: TamrikTheme.captionSize
                        color: TamrikTheme.secondaryText
                    }
                }
            }
            ColumnLayout {
                objectName: "weakLinks"
                visible: (inspector.info.links || []).length > 0
                Layout.fillWidth: true
                spacing: 8
                Row {
                    spacing: 6
                    TamrikSymbol { name: "link"; size: TamrikTheme.calloutSize + 2 }
                    Text { textFormat: Text.PlainText; text: "Camera path gets weak here"; font.pixelSize: TamrikTheme.calloutSize; font.bold: true; color: TamrikTheme.primaryText }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "This photo helps connect nearby parts of the scan. If it is blurry or plain, training can fail around this spot."
                    wrapMode: Text.WordWrap
                    font.pixelSize: TamrikTheme.captionSize
                    color: TamrikTheme.secondaryText
                }
                Repeater {
                    model: inspector.info.links || []
                    delegate: Rectangle {
                        required property string modelData
                        Layout.fillWidth: true
                        implicitHeight: linkText.implicitHeight + 16
                        radius: 7
                        color: TamrikTheme.reviewWell
                        Text {
                            id: linkText
                            textFormat: Text.PlainText
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 16
                            text: modelData
                            elide: Text.ElideMiddle
                            font.pixelSize: TamrikTheme.captionSize
                            font.bold: true
                            color: TamrikTheme.primaryText
                        }
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                AbstractButton {
                    objectName: "developerDetails"
                    onClicked: inspector.showsDeveloperDetails = !inspector.showsDeveloperDetails
                    contentItem: Row {
                        spacing: 6
                        TamrikSymbol {
                            name: inspector.showsDeveloperDetails ? "chevron.down" : "chevron.right"
                            size: TamrikTheme.calloutSize + 2
                            color: TamrikTheme.secondaryText
                        }
                        Text { textFormat: Text.PlainText; text: "Developer details"; font.pixelSize: TamrikTheme.calloutSize; color: TamrikTheme.primaryText }
                    }
                }
                ColumnLayout {
                    visible: inspector.showsDeveloperDetails
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 8
                    Repeater {
                        model: inspector.info.metrics || []
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "metricRow"
                            Layout.fillWidth: true
                            implicitHeight: 32
                            radius: 7
                            color: TamrikTheme.reviewWell
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                Text { textFormat: Text.PlainText; text: modelData.label; font.pixelSize: TamrikTheme.calloutSize; color: TamrikTheme.secondaryText }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
                                Text {
                                    textFormat: Text.PlainText
                                    text: modelData.value
                                    elide: Text.ElideMiddle
                                    font.pixelSize: TamrikTheme.calloutSize
                                    font.bold: true
                                    color: TamrikTheme.primaryText
                                }
                            }
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 14 }
        }
    }
}
