pragma Singleton
import QtQuick
import OrvaleTamrik.Theme

// The state colour of a rule's colour name, from the theme.
QtObject {
    function color(name) {
        switch (name) {
        case "green": return TamrikTheme.systemGreen
        case "orange": return TamrikTheme.systemOrange
        case "red": return TamrikTheme.systemRed
        case "blue": return TamrikTheme.systemBlue
        }
        return Qt.rgba(1, 1, 1, 0.42)
    }
}
