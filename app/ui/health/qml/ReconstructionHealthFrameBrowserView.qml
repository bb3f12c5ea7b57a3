import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Diagnostics
import OrvaleTamrik.Health

// The photos of the report in pages of 72 tiles, with the filter, the search field and the
// paging button; a click selects the photo in every health view.
Item {
    id: browser
    required property ReconstructionHealthHostModel host

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                objectName: "browserTitle"
                text: browser.host.browserTitle
                font.pixelSize: TamrikTheme.calloutSize
                font.bold: true
                color: TamrikTheme.primaryText
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text { textFormat: Text.PlainText; text: "Show"; font.pixelSize: TamrikTheme.calloutSize; color: TamrikTheme.secondaryText }
            Rectangle {
                objectName: "frameFilter"
                Layout.preferredWidth: 390
                implicitHeight: 28
                radius: 7
                color: TamrikTheme.reviewWell
                Row {
                    anchors.fill: parent
                    anchors.margins: 2
                    Repeater {
                        model: browser.host.filters
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "filter_" + modelData.name
                            width: (390 - 4) / 5
                            height: 24
                            radius: 6
                            color: browser.host.frameFilter === modelData.name ? TamrikTheme.reviewPanel : "transparent"
                            border.width: browser.host.frameFilter === modelData.name ? 1 : 0
                            border.color: TamrikTheme.reviewPanelBorder
                            Text {
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: modelData.title
                                font.pixelSize: TamrikTheme.captionSize
                                font.bold: browser.host.frameFilter === modelData.name
                                color: TamrikTheme.primaryText
                            }
                            MouseArea { anchors.fill: parent; onClicked: browser.host.frameFilter = modelData.name }
                        }
                    }
                }
            }
            TextField {
                objectName: "findPhoto"
                Layout.preferredWidth: 190
                placeholderText: "Find photo"
                text: browser.host.searchText
                onTextEdited: browser.host.searchText = text
                font.pixelSize: TamrikTheme.calloutSize
                color: TamrikTheme.primaryText
                placeholderTextColor: TamrikTheme.secondaryText
                background: Rectangle {
                    radius: 6
                    color: TamrikTheme.reviewWell
                    border.width: 1
                    border.color: TamrikTheme.reviewPanelBorder
                }
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "pagingButton"
                visible: browser.host.pagingButton.length > 0
                onClicked: browser.host.showAllFrames = browser.host.pagingButton === "showMore"
                contentItem: Row {
                    spacing: 5
                    TamrikSymbol {
                        name: browser.host.pagingButton === "showMore" ? "square.grid.3x3" : "rectangle.compress.vertical"
                        color: TamrikTheme.accent
                        size: TamrikTheme.calloutSize + 2
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: browser.host.pagingButton === "showMore" ? "Show More" : "Show Less"
                        font.pixelSize: TamrikTheme.calloutSize
                        color: TamrikTheme.accent
                    }
                }
            }
        }
        DiagnosticEmptyState {
            objectName: "noMatchingPhotos"
            visible: browser.host.matchingCount === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            symbol: "photo.on.rectangle.angled"
            title: "No matching photos"
        }
        GridView {
            id: grid
            objectName: "frameGrid"
            visible: browser.host.matchingCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            readonly property var columns: DiagnosticLayout.columns(width, 150, 240, 10)
            cellWidth: width / columns.count
            cellHeight: 142
            model: browser.host.frames
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Item {
                required property double imageID
                required property string name
                required property string path
                required property string pillText
                required property string colorName
                required property string reasonSummary
                required property bool isSuspicious
                required property bool isSelected
                width: grid.cellWidth
                height: grid.cellHeight
                ReconstructionHealthFrameTile {
                    objectName: "frameTile"
                    x: 5
                    y: 5
                    width: parent.width - 10
                    name: parent.name
                    imageURL: parent.path
                    accessPath: browser.host.projectPath
                    pillText: parent.pillText
                    colorName: parent.colorName
                    reasonSummary: parent.reasonSummary
                    isSuspicious: parent.isSuspicious
                    isSelected: parent.isSelected
                    onSelected: browser.host.selectImage(parent.imageID)
                }
            }
        }
    }
}
