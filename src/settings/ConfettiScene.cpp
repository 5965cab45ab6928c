#include "settings/ConfettiScene.h"

#include <QRandomGenerator>
#include <cmath>

#include "platform/Diagnostics.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kWidths[] = {18, 22, 25};
constexpr double kHeightFactors[] = {0.5, 0.4, 0.3};
constexpr double kSpreadFactor = 0.7071067811865475;
}  // namespace

double ConfettiRandom::uniform(double low, double high) {
  // 53 random bits over 2^53 steps, so both ends can come up.
  constexpr quint64 steps = quint64(1) << 53;
  const double unit = double(QRandomGenerator::global()->bounded(steps + 1)) / double(steps);
  return low + (high - low) * unit;
}

int ConfettiRandom::pick(int count) { return int(QRandomGenerator::global()->bounded(count)); }

double ConfettiPiece::speed() const { return 8 * std::pow(width, 1.2); }

ConfettiScene::ConfettiScene(QObject* parent)
    : QObject(parent),
      // The desktop's standard red, purple, blue, yellow and green.
      colors{QColor(0xff, 0x3b, 0x30), QColor(0xaf, 0x52, 0xde), QColor(0x00, 0x7a, 0xff),
             QColor(0xff, 0xcc, 0x00), QColor(0x34, 0xc7, 0x59)},
      m_random(std::make_unique<ConfettiRandom>()) {}

ConfettiScene::~ConfettiScene() = default;

void ConfettiScene::setRandom(std::unique_ptr<ConfettiRandom> random) { m_random = std::move(random); }

QColor ConfettiScene::randomColor() { return colors.at(m_random->pick(int(colors.size()))); }

ConfettiPiece ConfettiScene::spawnPiece(QSizeF viewSize, double now) {
  ConfettiPiece piece;
  piece.color = randomColor();
  piece.width = kWidths[m_random->pick(3)];
  piece.height = piece.width * kHeightFactors[m_random->pick(3)];
  piece.direction = m_random->uniform(5 * kPi / 4, 7 * kPi / 4);
  for (double& period : piece.spinPeriods) {
    period = m_random->uniform(0.3, 4.0);
    if (m_random->pick(2) == 0) period = -period;
  }
  piece.growth = m_random->uniform(0.8, 1.3);
  const double w = viewSize.width();
  const double h = viewSize.height();
  const double c = kSpreadFactor * h;
  // A view under 50 high has an empty band; pieces then start at its low end.
  piece.start = QPointF(m_random->uniform(-c, w + c), m_random->uniform(h + 10, std::max(h + 10, 1.2 * h)));
  piece.born = now;
  return piece;
}

void ConfettiScene::start(double now) {
  if (!emissionDuration) {
    printLine(QStringLiteral("Confetti: no emission duration was set, so none is emitted"));
    return;
  }
  m_started = now;
}

bool ConfettiScene::isEmitting(double now) const {
  return m_started && emissionDuration && now - *m_started < *emissionDuration;
}

void ConfettiScene::advance(double now, QSizeF viewSize) {
  if (m_started && emissionDuration) {
    // One piece every 1/120 s since the start, up to the end of the emission.
    const double elapsed = std::min(now - *m_started, *emissionDuration);
    const int due = int(std::floor(elapsed * emissionRate + 1e-9));
    while (m_emitted < due) {
      ++m_emitted;
      m_pieces.append(spawnPiece(viewSize, *m_started + m_emitted / emissionRate));
    }
  }
  m_pieces.removeIf([now](const ConfettiPiece& p) { return stateAt(p, now).position.y() < removalDepth; });
}

ConfettiPieceState ConfettiScene::stateAt(const ConfettiPiece& piece, double now) {
  const double t = std::max(0.0, now - piece.born);
  ConfettiPieceState state;
  const double v = piece.speed();
  state.position =
      piece.start + QPointF(v * std::cos(piece.direction) * t, v * std::sin(piece.direction) * t);
  for (int axis = 0; axis < 3; ++axis) {
    // Each turn restarts: the angle runs from 0 to one full turn every |p| seconds.
    const double p = piece.spinPeriods[axis];
    const double elapsed = std::fmod(t, std::abs(p));
    state.rotation[axis] = elapsed / p * 2 * kPi;
  }
  // A scale by g over each second: linear within the second, g^n at its end.
  const double whole = std::floor(t);
  state.scale = std::pow(piece.growth, whole) * (1 + (piece.growth - 1) * (t - whole));
  return state;
}
