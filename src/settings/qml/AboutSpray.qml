pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Particles
import ChatNivolt.Themes

// A burst of small symbols out of one point, over whatever lies beneath;
// takes no clicks.
Item {
    id: root

    property point origin: Qt.point(width / 2, height / 2)
    property string lastParticle: ""
    // Bursts so far, for tests.
    property int sprayCount: 0

    function burst(particle) {
        lastParticle = particle
        sprayCount++
        (particle === "star" ? stars : hearts).burst(14)
    }

    function shape(path, fill) {
        return "data:image/svg+xml;utf8," + encodeURIComponent(
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 16 16">'
            + '<path fill="' + fill + '" d="' + path + '"/></svg>')
    }

    SchemePalette { id: colours }
    ParticleSystem { id: system }

    component Spray: Emitter {
        system: system
        x: root.origin.x - width / 2
        y: root.origin.y - height / 2
        width: 4
        height: 4
        enabled: false
        lifeSpan: 900
        lifeSpanVariation: 200
        size: 14
        sizeVariation: 4
        velocity: AngleDirection { angleVariation: 180; magnitude: 90; magnitudeVariation: 40 }
        acceleration: PointDirection { y: 60 }
    }

    Spray { id: hearts; group: "heart" }
    Spray { id: stars; group: "star" }
    ImageParticle {
        system: system
        groups: ["heart"]
        source: root.shape("M8 14.6 1.8 8.5A3.7 3.7 0 0 1 8 3.6a3.7 3.7 0 0 1 6.2 4.9z", colours.heart)
    }
    ImageParticle {
        system: system
        groups: ["star"]
        source: root.shape("M8 .8l2.2 4.7 5.1.6-3.8 3.5 1 5.1L8 12.2l-4.5 2.5 1-5.1L.7 6.1l5.1-.6z", colours.star)
    }
}
