// Any answer body decodes to a record or fails with a FennickError; nothing
// else may escape and nothing may crash.
#include <cstdint>

#include "conversation/NetworkService.h"

namespace {
template <typename T>
void decodeAs(const QByteArray& body, const JsonDecoder& decoder) {
  try {
    (void)NetworkService::decode<T>(body, decoder);
  } catch (const FennickError& e) {
    (void)e.description();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  decodeAs<QList<std::shared_ptr<NivoltModel>>>(body, JsonDecoder::iso8601());
  decodeAs<QList<std::shared_ptr<LLMModel>>>(body, JsonDecoder::iso8601());
  decodeAs<std::shared_ptr<Assistant>>(body, JsonDecoder::custom(iso8601DateDecoding));
  decodeAs<ZorbelUser>(body, JsonDecoder::standard());
  decodeAs<std::shared_ptr<LoginChat>>(body, JsonDecoder::standard());
  decodeAs<std::shared_ptr<Conversation>>(body, JsonDecoder::iso8601());
  return 0;
}
