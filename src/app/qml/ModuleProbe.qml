import QtQuick

// Placeholder until the first real view lands.
Item {}
