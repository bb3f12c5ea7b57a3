import QtQuick

Window {
    id: window
    title: "Orvale Tamrik"
    width: 1500
    height: 800
    visible: true
    // The application background of the dark colour scheme.
    color: Qt.rgba(0.035, 0.037, 0.04, 1)
}
