import QtQuick
import QtQuick.Controls.impl

// The menu button's icon from the desktop's icon theme, for a panel shown
// without a theme of the program's own.
IconImage {
    name: "open-menu-symbolic"
    sourceSize.width: 22
    sourceSize.height: 22
    color: "transparent"
}
