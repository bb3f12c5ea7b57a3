import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// How densely to sample the selected video and whether to cap its frames; starting or cancelling
// its extraction, and its progress.
Rectangle {
    id: section
    property MediaInspectorModel model
    radius: 8
    color: MediaColors.surface
    height: column.height + 24

    Column {
        id: column
        x: 12
        y: 12
        width: section.width - 24
        spacing: 12

        Item {
            width: parent.width
            height: framesTitle.implicitHeight
            Text {
                id: framesTitle
                textFormat: Text.PlainText
                text: "Frames"
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.Medium
                color: TamrikTheme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                objectName: "sectionSummary"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - framesTitle.width - 8)
                elide: Text.ElideRight
                text: section.model.frameSettingsSummary
                font.pixelSize: TamrikTheme.captionSize
                color: MediaColors.secondaryText
            }
        }

        TamrikSecondaryButton {
            objectName: "cancelExtractionButton"
            visible: section.model.actionButton === "cancel"
            width: parent.width
            text: "Cancel"
            symbol: "xmark"
            activeFocusOnTab: true
            onClicked: section.model.cancelFrameExtraction()
        }
        TamrikPrimaryButton {
            objectName: "extractButton"
            visible: section.model.actionButton === "extract" || section.model.actionButton === "replace"
            width: parent.width
            text: section.model.actionButton === "replace" ? "Replace Frames" : "Extract Frames"
            symbol: "film"
            activeFocusOnTab: true
            onClicked: section.model.startFrameExtraction()
        }

        Column {
            width: parent.width
            spacing: 0

            AbstractButton {
                id: disclosure
                objectName: "frameOptionsDisclosure"
                width: parent.width
                height: 36
                enabled: !section.model.isExtractingFrames
                activeFocusOnTab: true
                Accessible.name: "Frame options"
                Accessible.description: section.model.showsFrameOptions ? "Expanded" : "Collapsed"
                onClicked: section.model.toggleFrameOptions()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    radius: 8
                    color: section.model.showsFrameOptions ? MediaColors.withOpacity(MediaColors.well, TamrikTheme.dark ? 0.7 : 0.9)
                         : (disclosure.hovered && disclosure.enabled) ? MediaColors.withOpacity(MediaColors.well, TamrikTheme.dark ? 0.55 : 0.8)
                         : "transparent"
                    border.width: disclosure.visualFocus ? 2 : 0
                    border.color: TamrikTheme.accent
                }
                contentItem: Item {
                    Row {
                        id: disclosureLabel
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        TamrikSymbol {
                            name: "slider.horizontal.3"
                            size: TamrikTheme.captionSize + 4
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "Frame options"
                            font.pixelSize: TamrikTheme.captionSize
                            font.weight: Font.DemiBold
                            color: TamrikTheme.primaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    TamrikSymbol {
                        id: disclosureChevron
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.down"
                        size: TamrikTheme.captionSize + 6
                        rotation: section.model.showsFrameOptions ? 180 : 0
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "disclosureSummary"
                        anchors.right: disclosureChevron.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - disclosureLabel.width - 50)
                        elide: Text.ElideRight
                        text: section.model.frameSettingsSummary
                        font.pixelSize: TamrikTheme.captionSize
                        color: MediaColors.secondaryText
                    }
                }
                TamrikHoverEffect { isEnabled: disclosure.enabled; cornerRadius: 8 }
            }

            Column {
                objectName: "frameOptionsPanel"
                visible: section.model.showsFrameOptions
                width: parent.width
                topPadding: 8
                spacing: 0
                Rectangle { width: parent.width; height: 1; color: MediaColors.hairline }
                Column {
                    width: parent.width
                    topPadding: 12
                    spacing: 9

                    Row {
                        id: chips
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: section.model.presetChips
                            delegate: AbstractButton {
                                id: chip
                                required property var modelData
                                readonly property bool chosen: section.model.extractionPreset === modelData.preset
                                objectName: "presetChip"
                                width: (chips.width - 12) / 3
                                height: 30
                                activeFocusOnTab: true
                                Accessible.name: modelData.label
                                Accessible.selected: chosen
                                onClicked: section.model.extractionPreset = modelData.preset
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                                contentItem: Text {
                                    textFormat: Text.PlainText
                                    text: chip.modelData.label
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    font.pixelSize: TamrikTheme.captionSize
                                    font.weight: Font.Medium
                                    color: chip.chosen ? (TamrikTheme.dark ? "black" : "white") : TamrikTheme.primaryText
                                }
                                background: Rectangle {
                                    radius: 7
                                    color: chip.chosen ? (TamrikTheme.dark ? "white" : "black") : MediaColors.chipFill
                                    border.width: chip.visualFocus ? 2 : 1
                                    border.color: chip.visualFocus ? TamrikTheme.accent
                                                : chip.chosen ? (TamrikTheme.dark ? "white" : "black") : MediaColors.hairline
                                }
                                TamrikHoverEffect { cornerRadius: 7 }
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: 26
                        Text {
                            id: limitLabel
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Limit max frames"
                            font.pixelSize: TamrikTheme.captionSize
                            font.weight: Font.DemiBold
                            color: TamrikTheme.primaryText
                        }
                        TamrikSwitch {
                            id: limitSwitch
                            objectName: "limitSwitch"
                            x: limitLabel.width + 10
                            anchors.verticalCenter: parent.verticalCenter
                            activeFocusOnTab: true
                            checked: section.model.usesManualFrameLimit
                            onToggled: section.model.usesManualFrameLimit = checked
                            Accessible.name: "Limit max frames"
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -3
                                radius: 14
                                color: "transparent"
                                border.width: limitSwitch.visualFocus ? 2 : 0
                                border.color: TamrikTheme.accent
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "limitText"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 64
                            horizontalAlignment: Text.AlignRight
                            text: section.model.limitText
                            font.pixelSize: TamrikTheme.captionSize
                            color: MediaColors.secondaryText
                        }
                    }

                    Row {
                        width: parent.width
                        spacing: 8
                        opacity: section.model.usesManualFrameLimit ? 1 : 0.45
                        TamrikSlider {
                            id: limitSlider
                            objectName: "limitSlider"
                            width: parent.width - 68 - 8
                            anchors.verticalCenter: parent.verticalCenter
                            from: 24
                            to: 1000
                            value: section.model.manualFrameLimit
                            enabled: section.model.usesManualFrameLimit
                            activeFocusOnTab: true
                            onMoved: section.model.setManualFrameLimitFromSlider(value)
                        }
                        TextField {
                            id: limitField
                            objectName: "limitField"
                            width: 68
                            placeholderText: "Max"
                            enabled: section.model.usesManualFrameLimit
                            activeFocusOnTab: true
                            text: section.model.manualFrameLimitText
                            horizontalAlignment: TextInput.AlignRight
                            font.pixelSize: TamrikTheme.calloutSize
                            // Committed on Return or when focus leaves: clamping each keystroke
                            // would turn the "5" of "500" into 24.
                            onEditingFinished: {
                                section.model.commitManualFrameLimitText(text)
                                text = Qt.binding(function () { return section.model.manualFrameLimitText })
                            }
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: "Auto is motion-aware. Dense is best for short, detailed clips."
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        font.pixelSize: TamrikTheme.captionSize
                        color: MediaColors.secondaryText
                    }
                }
            }
        }

        ProgressBar {
            objectName: "extractionProgress"
            visible: section.model.showsProgress
            width: parent.width
            from: 0
            to: 1
            value: section.model.progressValue
            Accessible.name: "Frame extraction progress"
        }
        Text {
            objectName: "extractionMessage"
            visible: section.model.frameExtractionMessage.length > 0
            width: parent.width
            text: section.model.frameExtractionMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // Room for the stretches a damaged video lost after "Frames added".
            maximumLineCount: 4
            elide: Text.ElideRight
            font.pixelSize: TamrikTheme.captionSize
            color: MediaColors.secondaryText
        }
    }
}
