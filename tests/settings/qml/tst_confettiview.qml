import QtQuick
import QtTest
import ChatNivolt.Settings

Item {
    width: 400
    height: 300

    MouseArea { id: beneath; anchors.fill: parent; property int clicks: 0; onClicked: clicks++ }
    ConfettiView { id: confetti; anchors.fill: parent; emissionDuration: 0.5 }

    TestCase {
        name: "ConfettiView"
        when: windowShown

        function test_fallsOverTheContentAndLetsClicksThrough() {
            tryVerify(() => confetti.pieceCount > 20)
            mouseClick(confetti, 200, 150)
            compare(beneath.clicks, 1)
            // Pieces start above the top and fall into view; where there is no
            // paper the window beneath (white) shows through.
            tryVerify(() => {
                const image = grabImage(confetti)
                let coloured = 0
                for (let y = 0; y < 300; y += 4)
                    for (let x = 0; x < 400; x += 4)
                        if (!Qt.colorEqual(image.pixel(x, y), "white")) coloured++
                return coloured > 0 && coloured < 100 * 75 / 2
            }, 3000)
            // Once emission is over every piece falls out and none stays.
            tryCompare(confetti, "pieceCount", 0, 5000)
        }
    }
}
