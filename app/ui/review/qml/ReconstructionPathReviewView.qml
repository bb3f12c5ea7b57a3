import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The photos along the path: the shown photo large, the route map and the film strip; side by
// side from 880 points of width, stacked below that.
Rectangle {
    id: view
    required property ReconstructionReviewModel review
    readonly property var layout: review.pathLayout(width, height)
    readonly property bool hasFrame: review.selectedFrameID >= 0
    color: TamrikTheme.reviewBar

    ReviewEmptyState {
        objectName: "reviewEmptyState"
        anchors.fill: parent
        visible: !view.hasFrame
        title: view.review.isPreparingFrames ? "Preparing review" : "No review images found"
        systemImage: view.review.isPreparingFrames ? "clock" : "photo.on.rectangle.angled"
        showsProgress: view.review.isPreparingFrames
    }

    // Narrow: hero, route, strip stacked.
    ColumnLayout {
        visible: view.hasFrame && !view.layout.isWide
        anchors.fill: parent
        anchors.margins: 12
        spacing: 9
        ReviewHeroPhotoView {
            review: view.review
            Layout.fillWidth: true
            Layout.preferredHeight: view.layout.heroHeight
        }
        RouteReviewPanel {
            review: view.review
            Layout.fillWidth: true
            Layout.preferredHeight: view.layout.routeHeight
        }
        ReviewStoryStrip {
            review: view.review
            Layout.fillWidth: true
            Layout.preferredHeight: view.layout.stripHeight
        }
        Item { Layout.fillHeight: true }
    }

    // Wide: hero above the strip, the route beside them.
    RowLayout {
        visible: view.hasFrame && view.layout.isWide
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            ReviewHeroPhotoView {
                objectName: "wideHero"
                review: view.review
                Layout.fillWidth: true
                Layout.preferredHeight: view.layout.heroHeight
            }
            ReviewStoryStrip {
                review: view.review
                Layout.fillWidth: true
                Layout.preferredHeight: view.layout.stripHeight
            }
        }
        RouteReviewPanel {
            objectName: "wideRoute"
            review: view.review
            Layout.preferredWidth: view.layout.routeWidth
            Layout.fillHeight: true
        }
    }
}
