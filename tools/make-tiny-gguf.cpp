// Writes a small llama-architecture GGUF model with random weights, for tests
// and benchmarks: byte-fallback SPM vocabulary with a few word pieces, ChatML
// control tokens and (unless told otherwise) a ChatML chat template.
// With --script the weights are replaced by a fixed bigram chain, so the model
// answers every prompt with the same tokens (deterministic tests).
#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Command-line settings; parse fills them and checks the combinations that makeVocab and
// scriptWeights rely on.
struct Options {
  std::string out;
  // A kvHeads of 0 means one key/value head per query head, and parse replaces it with heads.
  int embd = 64, layers = 2, heads = 4, kvHeads = 0, ff = 128, ctx = 1024;
  // Type of the matrix tensors; the norm vectors are always written as F32.
  ggml_type type = GGML_TYPE_F32;
  unsigned seed = 42;
  bool withTemplate = true;
  std::string chatTemplate =
      "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
      "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% "
      "endif %}";
  std::vector<std::string> extraPieces;  // additional normal tokens, as raw bytes
  float eosBias = 0.0f;                  // raises (or lowers) the chance of ending
  std::vector<std::string> controls;     // additional control tokens (end texts and the like)
  std::vector<std::string> script;       // token texts the model answers with, in order
  bool scriptLoop = false;               // after the last script token start over instead of ending
  std::string endText = "<|im_end|>";    // text of the end-of-generation token
  std::string eotText;                   // a control token that also ends a turn, any text
};

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: make-tiny-gguf --out FILE [--embd N] [--layers N] [--heads N] [--kv-heads N]\n"
      "                      [--ff N] [--ctx N] [--type f32|f16] [--seed N] [--no-template]\n"
      "                      [--template JINJA] [--piece TEXT]... [--piece-hex HEX]... [--eos-bias F]\n"
      "                      [--control TEXT]... [--script TOKEN]... [--script-hex HEX]... [--script-loop]\n"
      "  --control TEXT   adds a control token; texts such as <|end|> or <|eot_id|> end generation\n"
      "  --script TOKEN   the answer, one vocabulary token text per option (e.g. <0x0A>, "
      "\xe2\x96\x81hello);\n"
      "                   missing texts are added as normal tokens; the chain ends with <|im_end|>\n"
      "  --script-loop    repeat the script forever instead of ending\n"
      "  --eot TEXT       adds a control token (in order with --control) that ends a turn, any text\n"
      "  --end-text TEXT  text of the end token instead of <|im_end|>; </s> is then renamed so\n"
      "                   that TEXT is the only end text (a blank one leaves none)\n");
  std::exit(2);
}

// Turns each pair of hex digits into one byte, e.g. "0A20" gives a newline and a blank; an odd
// last digit is dropped, and a pair that is not hex makes std::stoi throw.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the option's value and moves i past it; an option given last without its value ends
    // in usage and exit code 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--out")
      o.out = next();
    else if (a == "--embd")
      o.embd = std::stoi(next());
    else if (a == "--layers")
      o.layers = std::stoi(next());
    else if (a == "--heads")
      o.heads = std::stoi(next());
    else if (a == "--kv-heads")
      o.kvHeads = std::stoi(next());
    else if (a == "--ff")
      o.ff = std::stoi(next());
    else if (a == "--ctx")
      o.ctx = std::stoi(next());
    else if (a == "--seed")
      o.seed = unsigned(std::stoul(next()));
    else if (a == "--no-template")
      o.withTemplate = false;
    else if (a == "--template")
      o.chatTemplate = next();
    else if (a == "--piece")
      o.extraPieces.push_back(next());
    else if (a == "--piece-hex")
      o.extraPieces.push_back(fromHex(next()));
    else if (a == "--eos-bias")
      o.eosBias = std::stof(next());
    else if (a == "--control")
      o.controls.push_back(next());
    else if (a == "--script")
      o.script.push_back(next());
    else if (a == "--script-hex")
      o.script.push_back(fromHex(next()));
    else if (a == "--script-loop")
      o.scriptLoop = true;
    else if (a == "--end-text")
      o.endText = next();
    else if (a == "--eot") {
      // The eot text also joins controls here, so it gets its id in the same order as the
      // --control texts around it.
      o.eotText = next();
      o.controls.push_back(o.eotText);
    } else if (a == "--type") {
      const std::string t = next();
      if (t == "f32")
        o.type = GGML_TYPE_F32;
      else if (t == "f16")
        o.type = GGML_TYPE_F16;
      else
        usage();
    } else
      usage();
  }
  // The head dimension is embd / heads, so embd must divide evenly; e.g. 64 with 4 heads gives 16.
  if (o.out.empty() || o.embd % o.heads != 0) usage();
  if (o.kvHeads == 0) o.kvHeads = o.heads;
  // Script token k uses dimension k + 1 and every other token shares dimension 0, so embd 64
  // allows at most 63 script tokens.
  if (o.script.size() + 1 > size_t(o.embd)) usage();  // one embedding dimension per script token
  // Each token can have only one successor in the chain, so any repeated script text is refused.
  for (size_t i = 0; i < o.script.size(); ++i)
    for (size_t j = i + 1; j < o.script.size(); ++j)
      if (o.script[i] == o.script[j]) usage();  // a bigram chain cannot repeat a token
  return o;
}

// Numeric token kinds, written as they are to tokenizer.ggml.token_type.
enum TokenType { Normal = 1, Unknown = 2, Control = 3, Byte = 6 };

// Parallel arrays indexed by token id; the id is the position at which add first saw the text.
struct Vocab {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<int32_t> types;
  // A repeated text keeps its first id, score and type, so a later call cannot change an earlier
  // token's kind.
  void add(const std::string& t, float score, int type) {
    if (find(t) >= 0) return;  // token texts must be unique
    tokens.push_back(t);
    scores.push_back(score);
    types.push_back(type);
  }
  // Linear search that returns the id of t, or -1 when t is absent.
  int find(const std::string& t) const {
    for (size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i] == t) return int(i);
    return -1;
  }
};

// The order of the add calls fixes the ids: <unk> 0, <s> 1, the end placeholder 2, bytes 3 to 258,
// <|im_start|> 259 and, by default, the end text 260.
Vocab makeVocab(const Options& o) {
  Vocab v;
  v.add("<unk>", 0, Unknown);
  v.add("<s>", 0, Control);
  // llama.cpp takes "</s>" for an end token by its text alone.
  v.add(o.endText == "<|im_end|>" ? "</s>" : "<|eos-unused|>", 0, Control);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    v.add(name, 0, Byte);
  }
  v.add("<|im_start|>", 0, Control);
  // If the end text already exists (for example "<s>"), add skips it, and that earlier id becomes
  // the end token that find returns later.
  v.add(o.endText, 0, Control);
  const char* sp = "\xE2\x96\x81";  // SentencePiece's word-start mark
  const char* words[] = {"the",    "a",     "is",   "hello", "world", "model",
                         "answer", "local", "chat", "code",  "and",   "to"};
  // Scores grow with the word's length, so "▁hello" scores 5 and wins over spelling it from
  // letters scored 0.5 or 0.6.
  for (const char* w : words) v.add(std::string(sp) + w, float(std::strlen(w)), Normal);
  for (char c = 'a'; c <= 'z'; ++c) {
    v.add(std::string(1, c), 0.5f, Normal);
    v.add(std::string(sp) + c, 0.6f, Normal);
  }
  // The word-start mark is also a token on its own, so a blank can start any text.
  const char* punct[] = {".", ",", "!", "?", "\n", sp};
  for (const char* p : punct) v.add(p, 0.4f, Normal);
  // Extra pieces score their byte length; a piece equal to an existing text keeps the existing
  // entry.
  for (const std::string& p : o.extraPieces) v.add(p, float(p.size()), Normal);
  for (const std::string& c : o.controls) v.add(c, 0, Control);
  // Script texts are added last; one already present, such as "<0x0A>", keeps its earlier id and
  // type.
  for (const std::string& p : o.script) v.add(p, float(p.size()), Normal);
  return v;
}

// A bigram chain: the attention and feed-forward outputs are zero, so the last
// hidden state is the last token's embedding. Script token k owns embedding
// dimension k + 1, every other token dimension 0; the output row of the token
// that must follow gets a large weight in that dimension.
void scriptWeights(const Options& o, const Vocab& vocab, const std::string& name, int64_t embd,
                   std::vector<float>& row) {
  // True when name ends in suffix and is longer than it, as with "blk.0.attn_output.weight".
  const auto zeroOutput = [&](const char* suffix) {
    return name.size() > std::strlen(suffix) &&
           name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
  };
  // Zeroing these two matrices makes every residual branch add nothing, which lets the last
  // embedding reach the output unchanged.
  if (zeroOutput("attn_output.weight") || zeroOutput("ffn_down.weight")) {
    std::fill(row.begin(), row.end(), 0.0f);
    return;
  }
  const int nScript = int(o.script.size());
  // Maps a token id to its embedding dimension: k + 1 for script token k, 0 for every other token.
  const auto dimOf = [&](int token) {
    for (int k = 0; k < nScript; ++k)
      if (vocab.find(o.script[size_t(k)]) == token) return k + 1;
    return 0;
  };
  if (name == "token_embd.weight") {
    std::fill(row.begin(), row.end(), 0.0f);
    // row holds the whole tensor, with token t's embedding starting at t * embd, so each token
    // gets a one-hot vector.
    for (int t = 0; t < int(vocab.tokens.size()); ++t) row[size_t(t * embd + dimOf(t))] = 1.0f;
  } else if (name == "output.weight") {
    const float weight = 4.0f;  // with the norm's scale this beats the random rows by far
    const int imEnd = vocab.find(o.endText);
    // Dimension 0 belongs to every token outside the script, so after any such token (the last one
    // of the prompt) the first script token wins.
    row[size_t(vocab.find(o.script[0]) * embd)] = weight;
    // E.g. with script "▁hello", "<0x0A>": dimension 1 points to <0x0A>, and dimension 2 points to
    // the end token, or back to "▁hello" with --script-loop.
    for (int k = 0; k < nScript; ++k) {
      const int following = k + 1 < nScript ? vocab.find(o.script[size_t(k + 1)])
                            : o.scriptLoop  ? vocab.find(o.script[0])
                                            : imEnd;
      // The random entries elsewhere in the matrix stay in place; only these cells are raised.
      row[size_t(following * embd + k + 1)] = weight;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const Vocab vocab = makeVocab(o);
  const int nVocab = int(vocab.tokens.size());
  // E.g. embd 64, heads 4 and kv-heads 2 give headDim 16 and kvDim 32 for the key and value
  // projections.
  const int headDim = o.embd / o.heads;
  const int kvDim = headDim * o.kvHeads;

  gguf_context* g = gguf_init_empty();
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "tiny-test-model");
  // 1 marks F16 weights and 0 marks F32, following --type.
  gguf_set_val_u32(g, "general.file_type", o.type == GGML_TYPE_F16 ? 1 : 0);
  gguf_set_val_u32(g, "llama.context_length", uint32_t(o.ctx));
  gguf_set_val_u32(g, "llama.embedding_length", uint32_t(o.embd));
  gguf_set_val_u32(g, "llama.block_count", uint32_t(o.layers));
  gguf_set_val_u32(g, "llama.feed_forward_length", uint32_t(o.ff));
  gguf_set_val_u32(g, "llama.attention.head_count", uint32_t(o.heads));
  gguf_set_val_u32(g, "llama.attention.head_count_kv", uint32_t(o.kvHeads));
  gguf_set_val_u32(g, "llama.rope.dimension_count", uint32_t(headDim));
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(g, "llama.vocab_size", uint32_t(nVocab));

  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  std::vector<const char*> tokenPtrs;
  for (const auto& t : vocab.tokens) tokenPtrs.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokenPtrs.data(), tokenPtrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
  const int imEnd = vocab.find(o.endText);
  // Id 1 is "<s>", fixed by the order in makeVocab.
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  // Generation ends on the end-text token, which is <|im_end|> unless --end-text names another.
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", uint32_t(imEnd));
  if (!o.eotText.empty()) gguf_set_val_u32(g, "tokenizer.ggml.eot_token_id", uint32_t(vocab.find(o.eotText)));
  // Id 0 is "<unk>", and it serves as both the unknown and the padding token.
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.padding_token_id", 0);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);
  if (o.withTemplate) gguf_set_val_str(g, "tokenizer.chat_template", o.chatTemplate.c_str());

  // One tensor to write, in ggml dimensions: ne0 is the input width and ne1 the row count; norm
  // vectors have ne1 of 1 and are always F32.
  struct Shape {
    std::string name;
    int64_t ne0, ne1;
    bool norm;
  };
  std::vector<Shape> shapes = {{"token_embd.weight", o.embd, nVocab, false}};
  for (int l = 0; l < o.layers; ++l) {
    const std::string p = "blk." + std::to_string(l) + ".";
    shapes.push_back({p + "attn_norm.weight", o.embd, 1, true});
    shapes.push_back({p + "attn_q.weight", o.embd, o.embd, false});
    shapes.push_back({p + "attn_k.weight", o.embd, kvDim, false});
    shapes.push_back({p + "attn_v.weight", o.embd, kvDim, false});
    shapes.push_back({p + "attn_output.weight", o.embd, o.embd, false});
    shapes.push_back({p + "ffn_norm.weight", o.embd, 1, true});
    shapes.push_back({p + "ffn_gate.weight", o.embd, o.ff, false});
    shapes.push_back({p + "ffn_down.weight", o.ff, o.embd, false});
    shapes.push_back({p + "ffn_up.weight", o.embd, o.ff, false});
  }
  shapes.push_back({"output_norm.weight", o.embd, 1, true});
  shapes.push_back({"output.weight", o.embd, nVocab, false});

  size_t bytes = 0;
  // Norm tensors count 4 bytes per value because they stay F32, plus 256 spare bytes per tensor.
  for (const auto& s : shapes) bytes += size_t(s.ne0 * s.ne1) * (s.norm ? 4 : ggml_type_size(o.type)) + 256;
  // A null buffer with no_alloc false makes ggml allocate the pool itself and place each tensor's
  // data in it; the extra 1 MiB is headroom on top of the estimate.
  ggml_init_params params{bytes + shapes.size() * ggml_tensor_overhead() + (1 << 20), nullptr, false};
  ggml_context* ctx = ggml_init(params);

  // A fixed seed makes the random weights the same on every run.
  std::mt19937 rng(o.seed);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  std::vector<float> row;
  for (const auto& s : shapes) {
    const ggml_type t = s.norm ? GGML_TYPE_F32 : o.type;
    ggml_tensor* tensor =
        s.ne1 == 1 ? ggml_new_tensor_1d(ctx, t, s.ne0) : ggml_new_tensor_2d(ctx, t, s.ne0, s.ne1);
    ggml_set_name(tensor, s.name.c_str());
    const int64_t n = s.ne0 * s.ne1;
    row.resize(size_t(n));
    // Norm scales start at 1, so the norms only normalise; the other weights are drawn from N(0,
    // 0.02).
    for (auto& x : row) x = s.norm ? 1.0f : normal(rng);
    // In script mode the random values are drawn first and then overwritten, so the generator's
    // sequence is the same as it is without a script.
    if (!o.script.empty()) scriptWeights(o, vocab, s.name, s.ne0, row);
    // This runs after scriptWeights, so it replaces the end token's whole row, including any cell
    // the chain had set there.
    if (s.name == "output.weight" && o.eosBias != 0.0f) {
      // Push the end token's logit: its row of the output matrix follows the
      // final norm's all-positive direction.
      for (int64_t i = 0; i < s.ne0; ++i) row[size_t(imEnd * s.ne0 + i)] = o.eosBias;
    }
    // F16 tensors get a converted copy; n counts every value of the tensor.
    if (t == GGML_TYPE_F32)
      std::memcpy(tensor->data, row.data(), size_t(n) * sizeof(float));
    else
      ggml_fp32_to_fp16_row(row.data(), static_cast<ggml_fp16_t*>(tensor->data), n);
    gguf_add_tensor(g, tensor);
  }

  // false asks for the tensor data as well as the metadata; if writing fails the program exits
  // with 1.
  if (!gguf_write_to_file(g, o.out.c_str(), false)) {
    std::fprintf(stderr, "make-tiny-gguf: cannot write %s\n", o.out.c_str());
    return 1;
  }
  gguf_free(g);
  ggml_free(ctx);
  return 0;
}
