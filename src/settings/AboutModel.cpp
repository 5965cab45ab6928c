/*
 * Keeps a tap counter in the defaults store and turns it into the About window's unlock flag and
 * spray particle, with the other text taken from the bundle. The constructor relays the store's
 * change notices for the two keys as the property signals, so QML bindings refresh whether the
 * change came from this model or from elsewhere.
 */
#include "settings/AboutModel.h"

#include <limits>

#include "platform/Defaults.h"

namespace {
const QString kCount = QStringLiteral("numberOfTimesInteracted");
const QString kUnlocked = QStringLiteral("isPixelPalsUnlocked");
constexpr qint64 kUnlockAbove = 20;
}  // namespace

AboutModel::AboutModel(QObject* parent) : AboutModel(Defaults::standard(), Bundle::main(), parent) {}

AboutModel::AboutModel(Defaults& defaults, Bundle bundle, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_bundle(std::move(bundle)) {
  connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
    if (key == kCount) emit numberOfTimesInteractedChanged();
    if (key == kUnlocked) emit isPixelPalsUnlockedChanged();
  });
}

QString AboutModel::appName() const { return tr("ChatNivolt"); }

QString AboutModel::versionLine() const {
  return tr("Version: ") + m_bundle.shortVersion() + QStringLiteral(" (") + m_bundle.buildVersion() +
         QStringLiteral(") ");
}

QString AboutModel::notice() const { return m_bundle.humanReadableCopyright(); }

qint64 AboutModel::numberOfTimesInteracted() const { return m_defaults.integer(kCount, 0); }

bool AboutModel::isPixelPalsUnlocked() const { return m_defaults.flag(kUnlocked, false); }

void AboutModel::handleLogoTap() {
  const qint64 count = numberOfTimesInteracted();
  // The count cannot pass the largest integer; a tap there leaves it as it is.
  m_defaults.setInteger(kCount, count == std::numeric_limits<qint64>::max() ? count : count + 1);
  // Reads the count back from the store instead of using count + 1. With kUnlockAbove at 20, the
  // tap that stores 21 sets the flag, and nothing here ever clears it.
  if (numberOfTimesInteracted() > kUnlockAbove) m_defaults.setFlag(kUnlocked, true);
}

QString AboutModel::sprayParticle() const {
  // This is equality, not a threshold: a stored count of exactly 20 gives "star", and 21 or more
  // gives "heart" again.
  return numberOfTimesInteracted() == kUnlockAbove ? QStringLiteral("star") : QStringLiteral("heart");
}
