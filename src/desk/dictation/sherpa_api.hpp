// The few parts of sherpa-onnx's C interface that on-device dictation calls, declared here so the build
// needs neither the library nor its headers: the library is opened with dlopen at first use. The
// layouts follow the library's documented C structs up to the Moonshine block; everything after it is
// left zero, which the library reads as "use the default".
#pragma once
#include <cstdint>

namespace desk::dictation::sherpa {

// The package version whose struct layout these declarations follow (scripts/npm/package.json).
inline constexpr const char* PINNED_VERSION = "2.0.3";

struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct TransducerConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct OneModelConfig {
    const char* model;
};

struct WhisperConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

struct SenseVoiceConfig {
    const char* model;
    const char* language;
    std::int32_t use_itn;
};

struct MoonshineConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct ModelConfig {
    TransducerConfig transducer;
    OneModelConfig paraformer;
    OneModelConfig nemo_ctc;
    WhisperConfig whisper;
    OneModelConfig tdnn;
    const char* tokens;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SenseVoiceConfig sense_voice;
    MoonshineConfig moonshine;
};

// The recogniser configuration: the fields used here, then room for the library's later fields
// (other model kinds, language model, decoding settings), all zero.
struct RecognizerConfig {
    FeatureConfig feat_config;
    ModelConfig model_config;
    unsigned char rest[4096];
};

struct Recognizer;
struct Stream;

using GetVersionStr = const char* (*)();
using CreateOfflineRecognizer = const Recognizer* (*)(const RecognizerConfig*);
using DestroyOfflineRecognizer = void (*)(const Recognizer*);
using CreateOfflineStream = const Stream* (*)(const Recognizer*);
using AcceptWaveformOffline = void (*)(const Stream*, std::int32_t sample_rate, const float* samples,
                                       std::int32_t n);
using DecodeOfflineStream = void (*)(const Recognizer*, const Stream*);
using GetOfflineStreamResultAsJson = const char* (*)(const Stream*);
using DestroyOfflineStreamResultJson = void (*)(const char*);
using DestroyOfflineStream = void (*)(const Stream*);

}  // namespace desk::dictation::sherpa
