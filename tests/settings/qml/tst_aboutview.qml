import QtQuick
import QtTest
import ChatNivolt.Settings
import ChatNivolt.Themes

Item {
    width: 450
    height: 175

    SettingValue { id: count; key: "numberOfTimesInteracted"; fallback: 0 }
    SettingValue { id: unlocked; key: "isPixelPalsUnlocked"; fallback: false }
    AboutView { id: about; anchors.fill: parent }

    TestCase {
        name: "AboutView"
        when: windowShown

        function logo() { return findChild(about, "aboutLogo") }

        function test_texts() {
            verify(/^Version: \d+\.\d+\.\d+ \(\d+\) $/.test(findChild(about, "aboutVersion").text))
            const notice = findChild(about, "aboutNotice")
            compare(notice.text.split("\n").length, 2)
            verify(notice.y > findChild(about, "aboutVersion").y)
            verify(findChild(about, "aboutLogo").width === 120)
        }

        // Large title and subheadline in points, so they follow the screen's
        // resolution; everything still fits the 175 high window.
        function test_textSizes() {
            compare(findChild(about, "aboutTitle").font.pointSize, 26)
            compare(findChild(about, "aboutVersion").font.pointSize, 11)
            const notice = findChild(about, "aboutNotice")
            compare(notice.font.pointSize, 11)
            verify(notice.mapToItem(about, 0, notice.height).y <= about.height)
        }

        function test_tapsCountAndSpray() {
            count.value = 18
            const liked = about.isLiked
            mouseClick(logo())
            compare(about.model.numberOfTimesInteracted, 19)
            compare(about.isLiked, !liked)
            tryCompare(about, "lastSpray", "heart")
            mouseClick(logo())
            tryCompare(count, "value", 20)
            tryCompare(about, "lastSpray", "star")
            compare(unlocked.value, false)
            mouseClick(logo())
            tryCompare(about, "lastSpray", "heart")
            tryCompare(unlocked, "value", true)
            compare(about.model.numberOfTimesInteracted, 21)
        }

        function test_quickTapsEachSpray() {
            const spray = findChild(about, "aboutSpray")
            const before = spray.sprayCount
            mouseClick(logo())
            wait(20)
            mouseClick(logo())
            tryCompare(spray, "sprayCount", before + 2)
        }
    }
}
