import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Media

// The project's media as collapsible groups of cards in an adaptive grid, with "Clear" and the
// "Add" pull-down. The host sets the inputs and carries out the actions it is asked for; the grid
// keeps only which groups are collapsed. One list of rows draws the groups, so only rows in view
// are made.
TamrikPanel {
    id: grid
    padding: 14

    property alias sources: rowsModel.sources
    property alias snapshot: rowsModel.snapshot
    property alias projectPath: rowsModel.projectPath
    // The selected item (a media item value, or null); the grid changes it when a card is chosen
    // and when the snapshot changes.
    property alias selectedItem: rowsModel.selectedItem
    // Never read: a new token makes the host's values differ so the grid draws again.
    property string refreshToken
    readonly property alias model: rowsModel
    readonly property alias list: rows

    signal addPhotos()
    signal addPhotoFolder()
    signal addVideo()
    signal clear()
    signal removeItem(var item)
    signal removeSource(var source)
    // A tile read its photo: a picture, or a file no reader decodes.
    signal pictureChecked(string itemID, bool isPicture)

    MediaGridModel {
        id: rowsModel
        width: body.width
        onAddPhotosRequested: grid.addPhotos()
        onAddPhotoFolderRequested: grid.addPhotoFolder()
        onAddVideoRequested: grid.addVideo()
        onClearRequested: grid.clear()
        onRemoveItemRequested: function (item) { grid.removeItem(item) }
        onRemoveSourceRequested: function (source) { grid.removeSource(source) }
    }

    contentItem: Item {
        id: content

        // The header: one row when it fits, else the title above the buttons.
        Item {
            id: header
            width: parent.width
            readonly property bool fitsOneRow: titleGroup.implicitWidth + 12 + buttonGroup.implicitWidth <= width
            height: fitsOneRow ? Math.max(titleGroup.implicitHeight, buttonGroup.implicitHeight)
                               : titleGroup.implicitHeight + 10 + buttonGroup.implicitHeight
            Row {
                id: titleGroup
                spacing: 12
                y: header.fitsOneRow ? (header.height - height) / 2 : 0
                Text {
                    textFormat: Text.PlainText
                    text: "Media"
                    font.pixelSize: TamrikTheme.title3Size
                    font.weight: Font.DemiBold
                    color: TamrikTheme.primaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "itemCount"
                    text: rowsModel.itemCountText
                    textFormat: Text.PlainText
                    font.pixelSize: TamrikTheme.calloutSize
                    color: MediaColors.secondaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Row {
                id: buttonGroup
                spacing: 10
                x: header.fitsOneRow ? header.width - width : 0
                y: header.fitsOneRow ? (header.height - height) / 2 : titleGroup.implicitHeight + 10
                TamrikSecondaryButton {
                    objectName: "clearButton"
                    text: "Clear"
                    symbol: "trash"
                    activeFocusOnTab: true
                    onClicked: rowsModel.clear()
                }
                TamrikPrimaryButton {
                    id: addButton
                    objectName: "addButton"
                    text: "Add"
                    symbol: "plus"
                    activeFocusOnTab: true
                    onClicked: addMenu.popup(addButton, 0, addButton.height + 4)
                    MediaMenu {
                        id: addMenu
                        objectName: "addMenu"
                        MediaMenuItem {
                            objectName: "addPhotos"
                            text: "Photos..."
                            symbol: "photo"
                            onTriggered: rowsModel.addPhotos()
                        }
                        MediaMenuItem {
                            objectName: "addPhotoFolder"
                            text: "Folder..."
                            symbol: "photo.on.rectangle"
                            onTriggered: rowsModel.addPhotoFolder()
                        }
                        MediaMenuItem {
                            objectName: "addVideo"
                            text: "Video..."
                            symbol: "video"
                            onTriggered: rowsModel.addVideo()
                        }
                    }
                }
            }
        }

        // No photo can be read at all: one notice names why (the tiles keep their plain glyph).
        Text {
            id: readerProblem
            objectName: "pictureReaderProblem"
            visible: MediaThumbnails.readerProblem !== ""
            y: header.height + 10
            width: parent.width
            height: visible ? implicitHeight : 0
            text: "Photos cannot be shown. " + MediaThumbnails.readerProblem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.warningText
        }

        Item {
            id: body
            y: header.height + 14 + (readerProblem.visible ? readerProblem.height + 10 : 0)
            width: parent.width
            height: parent.height - y

            Rectangle {
                objectName: "emptyState"
                visible: rowsModel.isEmpty
                width: parent.width
                height: Math.max(86, emptyRow.implicitHeight + 20)
                radius: 8
                color: MediaColors.surface
                Row {
                    id: emptyRow
                    anchors.centerIn: parent
                    spacing: 10
                    TamrikSymbol {
                        name: "photo.on.rectangle"
                        size: 18
                        color: MediaColors.secondaryText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: "No previews found in the linked locations."
                        font.pixelSize: TamrikTheme.calloutSize
                        color: MediaColors.secondaryText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            ListView {
                id: rows
                objectName: "mediaRows"
                visible: !rowsModel.isEmpty
                anchors.fill: parent
                clip: true
                model: rowsModel
                boundsBehavior: Flickable.StopAtBounds
                // A screen and a half of rows beyond the view are made ahead of the scroll.
                cacheBuffer: Math.max(0, height / 2)
                // Rows leaving the view are kept and given new rows' data: scrolling creates no
                // cards, it rebinds them (a card's picture and state follow its new item).
                reuseItems: true
                keyNavigationEnabled: false
                activeFocusOnTab: false
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Loader {
                    id: row
                    objectName: "mediaRow"
                    required property int index
                    required property string rowKind
                    required property string sectionID
                    required property string title
                    required property string subtitle
                    required property bool isCollapsed
                    required property bool isRemovable
                    required property string text
                    required property bool isFirstHeader
                    required property var items
                    width: rows.width - 8
                    // A row waiting in the reuse pool is hidden (its cards are no longer shown).
                    property bool pooled: false
                    visible: !pooled
                    ListView.onPooled: pooled = true
                    ListView.onReused: pooled = false
                    sourceComponent: rowKind === "header" ? headerRow
                                   : rowKind === "framesLine" ? framesLine : tileRow
                }
            }
        }
    }

    Component {
        id: headerRow
        Item {
            readonly property Loader row: parent
            height: (row.isFirstHeader ? 0 : 18) + 40
            width: row.width
            Row {
                y: row.isFirstHeader ? 0 : 18
                height: 40
                width: parent.width
                spacing: 8
                AbstractButton {
                    id: collapseButton
                    objectName: "collapseButton"
                    activeFocusOnTab: true
                    height: 40
                    // Up to the remove button; the title and subtitle are cut at its end.
                    readonly property real labelWidth: Math.max(0, parent.width - (removeButton.visible ? removeButton.width + 8 : 0) - 44)
                    width: Math.min(44 + Math.max(titleText.implicitWidth, subtitleText.implicitWidth), labelWidth + 44)
                    Accessible.name: row.title + ", " + row.subtitle
                    Accessible.description: row.isCollapsed ? "Expand media group" : "Collapse media group"
                    onClicked: rowsModel.toggleSection(row.sectionID)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    contentItem: Row {
                        id: collapseLabel
                        spacing: 8
                        leftPadding: 4
                        Rectangle {
                            width: 20
                            height: 20
                            radius: 6
                            color: MediaColors.well
                            anchors.verticalCenter: parent.verticalCenter
                            TamrikSymbol {
                                objectName: "chevron"
                                anchors.centerIn: parent
                                name: row.isCollapsed ? "chevron.right" : "chevron.down"
                                size: 15
                                font.weight: Font.Bold
                                color: MediaColors.secondaryText
                            }
                        }
                        Column {
                            spacing: 1
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                id: titleText
                                objectName: "groupTitle"
                                text: row.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, collapseButton.labelWidth)
                                font.pixelSize: TamrikTheme.calloutSize
                                font.weight: Font.Medium
                                color: TamrikTheme.primaryText
                            }
                            Text {
                                id: subtitleText
                                objectName: "groupSubtitle"
                                text: row.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, collapseButton.labelWidth)
                                font.pixelSize: TamrikTheme.captionSize
                                color: MediaColors.secondaryText
                            }
                        }
                    }
                    background: Rectangle {
                        radius: 8
                        color: "transparent"
                        border.width: collapseButton.visualFocus ? 2 : 0
                        border.color: TamrikTheme.accent
                    }
                    TamrikHoverEffect { cornerRadius: 8 }
                }
                Item { width: Math.max(0, parent.width - collapseButton.width - (removeButton.visible ? removeButton.width + 16 : 8)); height: 1 }
                AbstractButton {
                    id: removeButton
                    objectName: "removeSourceButton"
                    visible: row.isRemovable
                    activeFocusOnTab: true
                    height: 28
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: removeLabel.implicitWidth + 12
                    Accessible.name: "Remove"
                    onClicked: rowsModel.removeSource(row.sectionID)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    contentItem: Row {
                        id: removeLabel
                        spacing: 4
                        leftPadding: 6
                        TamrikSymbol {
                            name: "minus.circle"
                            size: TamrikTheme.calloutSize + 3
                            color: MediaColors.secondaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "Remove"
                            font.pixelSize: TamrikTheme.calloutSize
                            font.weight: Font.Medium
                            color: MediaColors.secondaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: "transparent"
                        border.width: removeButton.visualFocus ? 2 : 0
                        border.color: TamrikTheme.accent
                    }
                    TamrikHoverEffect { cornerRadius: 6 }
                    PlainToolTip {
                        visible: removeButton.hovered
                        text: "Remove this media source"
                    }
                }
            }
        }
    }

    // The one context menu of the cards.
    MediaMenu {
        id: tileMenu
        objectName: "tileMenu"
        property string itemID
        MediaMenuItem {
            objectName: "tileRemove"
            text: "Remove"
            destructive: true
            onTriggered: rowsModel.removeItem(tileMenu.itemID)
        }
    }

    Component {
        id: framesLine
        Item {
            readonly property Loader row: parent
            width: row.width
            height: 14 + lineText.implicitHeight
            Text {
                id: lineText
                objectName: "framesLine"
                y: 14
                text: row.text
                textFormat: Text.PlainText
                font.pixelSize: TamrikTheme.calloutSize
                font.weight: Font.Medium
                color: MediaColors.secondaryText
            }
        }
    }

    Component {
        id: tileRow
        Item {
            readonly property Loader row: parent
            // Read once per row: each read of the role makes a new list.
            readonly property var rowItems: row.items
            width: row.width
            height: 10 + tiles.height
            Row {
                id: tiles
                y: 10
                spacing: 10
                Repeater {
                    // One card per column, kept when the row is reused; the last row may have
                    // fewer items.
                    model: rowsModel.columnCount
                    delegate: CaptureMediaTile {
                        id: card
                        required property int index
                        objectName: "mediaTile"
                        visible: index < rowItems.length
                        item: index < rowItems.length ? rowItems[index] : ({})
                        cardWidth: rowsModel.cardWidth
                        isSelected: visible && rowsModel.selectedItemID === item.id
                        onSelectRequested: function (itemID) { rowsModel.selectItem(itemID) }
                        onPictureChecked: function (itemID, isPicture) {
                            rowsModel.notePictureCheck(itemID, isPicture)
                            grid.pictureChecked(itemID, isPicture)
                        }
                        onMenuRequested: function (itemID, x, y) {
                            tileMenu.itemID = itemID
                            tileMenu.popup(card, x, y)
                        }
                    }
                }
            }
        }
    }
}
