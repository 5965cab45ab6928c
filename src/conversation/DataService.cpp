/*
 * Keeps the model lists, active model and streamed chat history in the Defaults store as JSON, and
 * fetches models from the network when the store has none or a refresh is asked for. Stored values
 * go through decodeStored and save, so a corrupt value reads as absent after a printed diagnostic.
 * The history has a process-wide cache of its decoded messages and per-entry JSON. Appends can
 * then skip decoding the whole history while the store still holds what was last read or written.
 */
#include "conversation/DataService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include "conversation/NetworkService.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"

namespace {
// These are the store keys; renaming one leaves the data under the old key unread.
const QString kModels = QStringLiteral("models");
const QString kNivoltModels = QStringLiteral("nivoltmodels");
const QString kActiveNivoltModel = QStringLiteral("active_nivolt_model");
const QString kMessages = QStringLiteral("stream_nivolt_message");

// Decodes one stored JSON value; a value that does not decode prints `what`
// with the error and reads as absent.
template <typename T>
std::optional<T> decodeStored(const QByteArray& data, const QString& what) {
  // Only DecodingError is caught. `what` ends in "(", so the printed line reads like "Unable to
  // Decode [LLModel] (reason)".
  try {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (doc.isNull())
      throw DecodingError(DecodingError::Reason::dataCorrupted,
                          QStringLiteral("The given data was not valid JSON. ") + parseError.errorString());
    return JsonCodec<T>::decode(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()),
                                JsonDecoder::standard());
  } catch (const DecodingError& e) {
    printLine(what + e.message() + QLatin1Char(')'));
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> load(const QString& key, const QString& what) {
  const std::optional<QByteArray> data = Defaults::standard().data(key);
  // An absent key is not an error and prints nothing.
  if (!data) return std::nullopt;
  return decodeStored<T>(*data, what);
}

// Encodes and stores one JSON value (QJsonDocument cannot fail to encode
// the values written here; the diagnostic stays for a value it refuses).
template <typename T>
void save(const QString& key, const T& value, const QString& what) {
  const QJsonValue encoded = JsonCodec<T>::encode(value);
  if (!encoded.isArray() && !encoded.isObject()) {
    printLine(what + QStringLiteral("Invalid top-level value") + QLatin1Char(')'));
    return;
  }
  const QJsonDocument doc =
      encoded.isArray() ? QJsonDocument(encoded.toArray()) : QJsonDocument(encoded.toObject());
  Defaults::standard().setData(key, doc.toJson(QJsonDocument::Compact));
}
const QString kHistoryDecodeError = QStringLiteral("Unable to Decode [StreamNivoltMessage] (");

// One entry as compact JSON, as it stands in a compact array.
QByteArray encodeEntry(const StreamNivoltMessage& message) {
  // Compact objects joined by commas inside brackets give the same text as a compact array, which
  // lets the stored history be built from cached entries.
  return QJsonDocument(message.encode()).toJson(QJsonDocument::Compact);
}

// The history as last read or written here, with the store's value it came
// from: the stored bytes (holding them keeps their buffer alive, so a store
// value that shares it is this very value) or the pieces handed to the
// store. A value still the same needs no decoding: each prompt then costs
// its own entries, not the whole history.
struct HistoryCache {
  QMutex mutex;
  QByteArray stored;
  // Only one of stored and pieces is in use at a time. Loading sets stored and clears pieces;
  // storing clears stored and sets pieces.
  QByteArrayList pieces;
  DataService::History history;
};

HistoryCache& historyCache() {
  static HistoryCache cache;
  return cache;
}

bool sameBuffer(const QByteArray& a, const QByteArray& b) {
  // Compares buffers, not contents: equal bytes in a fresh buffer count as different and get
  // decoded, and an empty value never matches.
  return !a.isEmpty() && a.size() == b.size() && a.constData() == b.constData();
}
}  // namespace

DataService& DataService::shared() {
  // Created on first use and never deleted.
  static DataService* instance = new DataService();
  return *instance;
}

DataService::DataService() {
  // A model fetch starts at construction. Its list reaches the store through refresh, and the
  // result is otherwise discarded.
  m_cancellables.push_back(NetworkService::getModels().map(&DataService::refresh).attach([](auto&&) {}));
  activeNivoltModel = loadActiveNivoltModel();
}

Request<std::shared_ptr<ModelObject>> DataService::getActiveModel() const {
  using Result = Request<std::shared_ptr<ModelObject>>;
  // There are three cases. An active assistant is fetched by id. Any other active model is looked
  // up by id in the stored list, failing with unknown when the model or the list is missing. With
  // no active model, the first listed model is used, and an empty list fails.
  if (activeModel && activeModel->isAssistant)
    return NetworkService::getAssistant(activeModel->id).map([](const std::shared_ptr<Assistant>& a) {
      return std::shared_ptr<ModelObject>(a);
    });
  if (activeModel) {
    if (const auto models = loadModels())
      for (const auto& m : *models)
        if (m->id == activeModel->id) return Result::just(m);
    return Result::fail(FennickError::unknown());
  }
  return getModels(false).map([](const QList<std::shared_ptr<LLMModel>>& models) {
    if (models.isEmpty()) throw FennickError::unknown();
    return std::shared_ptr<ModelObject>(models.first());
  });
}

std::optional<QList<std::shared_ptr<LLMModel>>> DataService::loadModels() {
  return load<QList<std::shared_ptr<LLMModel>>>(kModels, QStringLiteral("Unable to Decode [LLModel] ("));
}

void DataService::saveModels(const QList<std::shared_ptr<LLMModel>>& models) {
  save(kModels, models, QStringLiteral("Unable to Encode [LLModel] ("));
}

Request<QList<std::shared_ptr<LLMModel>>> DataService::getModels(bool forceRefresh) {
  // Without forceRefresh, a decodable stored list is returned as is; otherwise the list is
  // fetched, merged and saved.
  if (!forceRefresh)
    if (auto cached = loadModels()) return Request<QList<std::shared_ptr<LLMModel>>>::just(*cached);
  return NetworkService::getModels().map(&DataService::refresh);
}

// Fetched models keep their fetched fields except preprompt, which a stored model with the same id
// overrides in place. Stored a with "Be brief" and fetched a with "" gives a saved with "Be
// brief". Stored models missing from the fetch are dropped, because the fetched list replaces the
// stored one.
QList<std::shared_ptr<LLMModel>> DataService::refresh(const QList<std::shared_ptr<LLMModel>>& fetched) {
  if (const auto cached = loadModels()) {
    for (const auto& model : fetched) {
      for (const auto& old : *cached) {
        if (old->id == model->id) {
          model->preprompt = old->preprompt;
          break;
        }
      }
    }
  }
  saveModels(fetched);
  return fetched;
}

std::optional<QList<std::shared_ptr<NivoltModel>>> DataService::loadNivoltModels() {
  return load<QList<std::shared_ptr<NivoltModel>>>(kNivoltModels,
                                                   QStringLiteral("Unable to Decode [NivoltModel] ("));
}

void DataService::saveNivoltModels(const QList<std::shared_ptr<NivoltModel>>& models) {
  save(kNivoltModels, models, QStringLiteral("Unable to Encode [NivoltModel] ("));
}

QList<std::shared_ptr<NivoltModel>> DataService::cacheNivoltModels(
    const QList<std::shared_ptr<NivoltModel>>& models) {
  saveNivoltModels(models);
  return models;
}

std::shared_ptr<ActiveNivoltModel> DataService::loadActiveNivoltModel() {
  return load<std::shared_ptr<ActiveNivoltModel>>(kActiveNivoltModel,
                                                  QStringLiteral("Unable to Decode Active Model ("))
      .value_or(nullptr);
}

void DataService::saveActiveNivoltModel(const ActiveNivoltModel& model) {
  save(kActiveNivoltModel, model, QStringLiteral("Unable to Encode Active Model ("));
}

QList<StreamNivoltMessage> DataService::loadNivoltMessages() { return loadNivoltHistory().messages; }

// Two entries give five pieces: "[", e0, ",", e1 and "]". No entries give "[" and "]", an empty
// array.
QByteArrayList DataService::History::jsonPieces() const {
  QByteArrayList pieces;
  pieces.reserve(2 * entries.size() + 1);
  pieces << QByteArrayLiteral("[");
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (i > 0) pieces << QByteArrayLiteral(",");
    pieces << entries.at(i);
  }
  pieces << QByteArrayLiteral("]");
  return pieces;
}

// Two quick paths return the cached history: the store still holds the pieces last handed to it,
// or it returns the very buffer last read. Otherwise the bytes are decoded outside the lock, each
// message is re-encoded as an entry, and the cache is refilled with those bytes. Absent or
// undecodable data gives an empty history and leaves the cache alone.
DataService::History DataService::loadNivoltHistory() {
  Defaults& defaults = Defaults::standard();
  HistoryCache& cache = historyCache();
  {
    QMutexLocker lock(&cache.mutex);
    if (defaults.holds(kMessages, cache.pieces)) return cache.history;
  }
  const std::optional<QByteArray> data = defaults.data(kMessages);
  if (!data) return {};
  {
    QMutexLocker lock(&cache.mutex);
    if (sameBuffer(*data, cache.stored)) return cache.history;
  }
  const auto messages = decodeStored<QList<StreamNivoltMessage>>(*data, kHistoryDecodeError);
  if (!messages) return {};
  History history{*messages, {}};
  history.entries.reserve(messages->size());
  for (const StreamNivoltMessage& m : *messages) history.entries << encodeEntry(m);
  QMutexLocker lock(&cache.mutex);
  cache.stored = *data;
  cache.pieces.clear();
  cache.history = history;
  return history;
}

void DataService::appendNivoltMessages(const QList<StreamNivoltMessage>& messages) {
  // Only the new entries are encoded; the store puts the whole together.
  History history = loadNivoltHistory();
  for (const StreamNivoltMessage& m : messages) history.entries << encodeEntry(m);
  history.messages += messages;
  storeNivoltHistory(history);
}

void DataService::storeNivoltHistory(const History& history) {
  const QByteArrayList pieces = history.jsonPieces();
  {
    HistoryCache& cache = historyCache();
    QMutexLocker lock(&cache.mutex);
    // With stored cleared, the next load matches through pieces and not through a buffer from an
    // earlier read.
    cache.stored.clear();
    cache.pieces = pieces;
    cache.history = history;
  }
  // Setting a value asks the store's writer thread to write it.
  Defaults::standard().setData(kMessages, pieces);
}

void DataService::removeNivoltMessages() { Defaults::standard().remove(kMessages); }
