// Writes a small Whisper model with random weights in whisper.cpp's legacy
// ggml format, for tests and benchmarks: hyper-parameters, mel filters, a
// byte-level word table (the loader adds the multilingual special tokens),
// then every tensor the loader expects. Random weights give arbitrary text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// state is the width of both the encoder and the decoder, and scale is the standard deviation of
// the random weights.
struct Options {
  std::string out;
  int state = 64, audioLayers = 4, textLayers = 4, heads = 2, audioCtx = 1500, textCtx = 448;
  bool f16 = false;
  unsigned seed = 7;
  float scale = 0.3f;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: make-tiny-whisper --out FILE [--state N] [--audio-layers N] [--text-layers N]\n"
               "                         [--heads N] [--audio-ctx N] [--text-ctx N] [--type f32|f16]\n"
               "                         [--seed N] [--scale F]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--out")
      o.out = next();
    else if (a == "--state")
      o.state = std::stoi(next());
    else if (a == "--audio-layers")
      o.audioLayers = std::stoi(next());
    else if (a == "--text-layers")
      o.textLayers = std::stoi(next());
    else if (a == "--layers")
      o.audioLayers = o.textLayers = std::stoi(next());
    else if (a == "--heads")
      o.heads = std::stoi(next());
    else if (a == "--audio-ctx")
      o.audioCtx = std::stoi(next());
    else if (a == "--text-ctx")
      o.textCtx = std::stoi(next());
    else if (a == "--seed")
      o.seed = unsigned(std::stoul(next()));
    else if (a == "--scale")
      o.scale = std::stof(next());
    else if (a == "--type") {
      const std::string t = next();
      if (t == "f32")
        o.f16 = false;
      else if (t == "f16")
        o.f16 = true;
      else
        usage();
    } else
      usage();
  }
  // Attention splits state across the heads, so state must divide evenly by heads.
  if (o.out.empty() || o.state % o.heads != 0) usage();
  return o;
}

constexpr int kMels = 80;
constexpr int kFftBins = 201;  // n_fft / 2 + 1
constexpr int kMultilingualVocab = 51865;
constexpr int kTextTokens = 50257;  // written words; the loader adds the special tokens

// IEEE half from float, round to nearest.
uint16_t toHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  // Rebiases the exponent from the float bias of 127 to the half bias of 15; e.g. 1.0f gives 15
  // and the result 0x3C00.
  int32_t exp = int32_t((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffffu;
  // Values too small for a normal half become a signed zero, and values too large (infinities and
  // NaN included) become a signed infinity.
  if (exp <= 0) return uint16_t(sign);
  if (exp >= 31) return uint16_t(sign | 0x7c00u);
  uint32_t h = sign | (uint32_t(exp) << 10) | (mant >> 13);
  // Rounds up when the highest dropped mantissa bit is set; a carry out of the mantissa moves into
  // the exponent.
  if (mant & 0x1000u) ++h;
  return uint16_t(h);
}

// Appends raw values to the file in the host's byte order; the FILE stays owned and closed by
// main.
class Writer {
 public:
  explicit Writer(FILE* f) : m_f(f) {}
  void i32(int32_t v) { std::fwrite(&v, 4, 1, m_f); }
  void f32s(const std::vector<float>& v) { std::fwrite(v.data(), 4, v.size(), m_f); }
  void bytes(const std::string& s) { std::fwrite(s.data(), 1, s.size(), m_f); }
  void f16s(const std::vector<float>& v) {
    std::vector<uint16_t> h(v.size());
    for (size_t i = 0; i < v.size(); ++i) h[i] = toHalf(v[i]);
    std::fwrite(h.data(), 2, h.size(), m_f);
  }

 private:
  FILE* m_f;
};

// Byte tokens first, then common words with a leading blank, then fillers, so
// that random decoding reads as words.
std::vector<std::string> makeWords() {
  std::vector<std::string> w;
  // Ids 0 to 255 are single bytes, so any byte sequence can be spelled.
  for (int b = 0; b < 256; ++b) w.push_back(std::string(1, char(b)));
  const char* common[] = {"the",   "a",    "to",    "and",   "of",     "is",    "in",    "it",
                          "you",   "that", "this",  "model", "speech", "hello", "world", "quick",
                          "brown", "fox",  "jumps", "over",  "lazy",   "dog",   "one",   "two",
                          "three", "four", "five",  "test",  "voice",  "words", "chat",  "local"};
  // Each word goes in twice, with and without a leading blank, 64 entries in all.
  for (const char* c : common) {
    w.push_back(std::string(" ") + c);
    w.push_back(std::string(c));
  }
  const char* punct[] = {".", ",", "!", "?", " -"};
  for (const char* p : punct) w.push_back(p);
  // Fills up to exactly kTextTokens: 256 + 64 + 5 = 325 entries exist, so the fillers run from "
  // w325" to " w50256".
  for (int i = int(w.size()); i < kTextTokens; ++i) w.push_back(" w" + std::to_string(i));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  FILE* f = std::fopen(o.out.c_str(), "wb");
  if (!f) {
    std::perror(o.out.c_str());
    return 1;
  }
  Writer w(f);
  std::mt19937 rng(o.seed);
  std::normal_distribution<float> normal(0.0f, o.scale);

  // Hyper-parameters, in the loader's order.
  w.i32(0x67676d6c);
  // The header gives the full multilingual size, while only kTextTokens words follow below.
  w.i32(kMultilingualVocab);
  w.i32(o.audioCtx);
  w.i32(o.state);
  w.i32(o.heads);
  w.i32(o.audioLayers);
  w.i32(o.textCtx);
  w.i32(o.state);
  w.i32(o.heads);
  w.i32(o.textLayers);
  w.i32(kMels);
  // 1 when the matrices are stored as F16.
  w.i32(o.f16 ? 1 : 0);

  // Triangular mel filters over the FFT bins.
  w.i32(kMels);
  w.i32(kFftBins);
  std::vector<float> filters(size_t(kMels) * kFftBins, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    // Centres run from bin 1 to about 197.5 in steps of 199/80, and each filter is a triangle
    // reaching two bins to each side; e.g. m = 1 has centre 3.49 and gives bin 3 the weight 0.76.
    const float centre = 1.0f + float(m) * (kFftBins - 2) / kMels;
    for (int k = 0; k < kFftBins; ++k) {
      const float d = std::fabs(float(k) - centre);
      filters[size_t(m) * kFftBins + k] = d < 2.0f ? (2.0f - d) / 2.0f : 0.0f;
    }
  }
  w.f32s(filters);

  const std::vector<std::string> words = makeWords();
  // Each word is written as its byte length followed by its bytes, with no terminator.
  w.i32(int32_t(words.size()));
  for (const auto& s : words) {
    w.i32(int32_t(s.size()));
    w.bytes(s);
  }

  // ne is in ggml order (fastest dimension first). Plain vectors and
  // embeddings of positions stay f32; matrices follow the chosen type.
  enum Fill { Random, One, Zero };
  // Writes one tensor record: the dimension count, the name length, the type flag, each dimension,
  // the name and then the values; matrix decides whether --type f16 applies.
  auto tensor = [&](const std::string& name, std::vector<int32_t> ne, bool matrix, Fill fill) {
    const bool half = o.f16 && matrix;
    w.i32(int32_t(ne.size()));
    w.i32(int32_t(name.size()));
    w.i32(half ? 1 : 0);
    size_t n = 1;
    for (int32_t d : ne) {
      w.i32(d);
      n *= size_t(d);
    }
    w.bytes(name);
    std::vector<float> data(n);
    // Random draws advance the shared generator, so the tensor order below fixes every value for a
    // given seed.
    for (auto& x : data) x = fill == One ? 1.0f : fill == Zero ? 0.0f : normal(rng);
    if (half)
      w.f16s(data);
    else
      w.f32s(data);
  };
  const int s = o.state;
  // Layer norms start as identity, with scale 1 and bias 0.
  auto norm = [&](const std::string& p) {
    tensor(p + ".weight", {s}, false, One);
    tensor(p + ".bias", {s}, false, Zero);
  };
  // The weight shape is {in, out} in ggml order; the bias, when requested, is random rather than
  // zero.
  auto linear = [&](const std::string& p, int in, int out, bool bias) {
    tensor(p + ".weight", {in, out}, true, Random);
    if (bias) tensor(p + ".bias", {out}, false, Random);
  };
  auto attention = [&](const std::string& p) {
    linear(p + ".query", s, s, true);
    // The key projection gets no bias.
    linear(p + ".key", s, s, false);
    linear(p + ".value", s, s, true);
    linear(p + ".out", s, s, true);
  };
  auto mlp = [&](const std::string& p) {
    // The hidden width is four times state, e.g. 256 for the default of 64.
    linear(p + ".mlp.0", s, 4 * s, true);
    linear(p + ".mlp.2", 4 * s, s, true);
  };

  // Positional embeddings are written as non-matrices, so they stay F32 even with --type f16.
  tensor("encoder.positional_embedding", {s, o.audioCtx}, false, Random);
  tensor("encoder.conv1.weight", {3, kMels, s}, true, Random);
  // Conv biases are written as 1 by state tensors.
  tensor("encoder.conv1.bias", {1, s}, false, Random);
  tensor("encoder.conv2.weight", {3, s, s}, true, Random);
  tensor("encoder.conv2.bias", {1, s}, false, Random);
  norm("encoder.ln_post");
  for (int l = 0; l < o.audioLayers; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l);
    norm(p + ".mlp_ln");
    mlp(p);
    norm(p + ".attn_ln");
    attention(p + ".attn");
  }

  tensor("decoder.positional_embedding", {s, o.textCtx}, false, Random);
  // The token embedding covers the full multilingual size, not only the written words.
  tensor("decoder.token_embedding.weight", {s, kMultilingualVocab}, true, Random);
  norm("decoder.ln");
  for (int l = 0; l < o.textLayers; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l);
    norm(p + ".mlp_ln");
    mlp(p);
    norm(p + ".attn_ln");
    attention(p + ".attn");
    norm(p + ".cross_attn_ln");
    attention(p + ".cross_attn");
  }

  // Data still buffered is flushed here, so a failed close is reported and gives exit code 1.
  if (std::fclose(f) != 0) {
    std::perror(o.out.c_str());
    return 1;
  }
  return 0;
}
