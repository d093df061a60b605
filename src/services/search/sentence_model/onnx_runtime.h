#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/result.h"

namespace tolvarek_desktop::services::ai {

// The ONNX Runtime C API as far as we use it. The library ships no header we could build against,
// so the opaque types and the function-table slots we call are declared here, and nowhere else.
namespace ort {

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;

inline constexpr std::uint32_t kApiVersion = 24;
inline constexpr const char* kVersion = "1.24.3";

enum ErrorCode : int { Ok = 0, Fail = 1, InvalidArgument = 2 };
enum LoggingLevel : int { Verbose = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
enum AllocatorType : int { DeviceAllocator = 0, ArenaAllocator = 1 };
enum MemType : int { MemTypeDefault = 0 };
enum ElementType : int { Float = 1, Int64 = 7 };

// Each slot's index in the OrtApi table and its signature.
struct Api {
  OrtStatus* (*CreateStatus)(int code, const char* msg);                // 0
  int (*GetErrorCode)(const OrtStatus* status);                         // 1
  const char* (*GetErrorMessage)(const OrtStatus* status);              // 2
  OrtStatus* (*CreateEnv)(int level, const char* logid, OrtEnv** out);  // 3
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* path, const OrtSessionOptions* options,
                              OrtSession** out);  // 7
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* data, std::size_t length,
                                       const OrtSessionOptions* options, OrtSession** out);  // 8
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs);                   // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                       // 10
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);       // 24
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);   // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);  // 31
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                    char** out);  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                     char** out);  // 37
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t shape_len, int type,
                                               OrtValue** out);                                           // 49
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);                                        // 51
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);              // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dims, std::size_t n);  // 62
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);            // 65
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);               // 69
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);                                          // 76
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                                       // 78
  void (*ReleaseEnv)(OrtEnv*);                                                                            // 92
  void (*ReleaseStatus)(OrtStatus*);                                                                      // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                                              // 94
  void (*ReleaseSession)(OrtSession*);                                                                    // 95
  void (*ReleaseValue)(OrtValue*);                                                                        // 96
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);                                      // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                                                      // 100
};

}  // namespace ort

// The loaded library: "<dir>/libonnxruntime.so.1", opened by absolute path so that nothing on the
// library search path is picked up instead. Loaded once per process and never unloaded (the
// runtime keeps threads of its own).
class OnnxRuntime {
 public:
  // The library beside the running executable.
  static domain::Result<std::shared_ptr<const OnnxRuntime>, std::string> load();
  // The library in `dir` (absolute); for tests and benchmarks.
  static domain::Result<std::shared_ptr<const OnnxRuntime>, std::string> load_from(const std::string& dir);

  const ort::Api& api() const { return api_; }
  std::string version() const { return version_; }
  // The message of a failed call, releasing the status; empty for success (null).
  std::string take_error(ort::OrtStatus* status) const;

 private:
  OnnxRuntime() = default;
  ort::Api api_{};
  std::string version_;
};

// One model loaded from memory, with its input and output names.
class OnnxSession {
 public:
  static domain::Result<std::unique_ptr<OnnxSession>, std::string> from_bytes(
      std::shared_ptr<const OnnxRuntime> runtime, const std::vector<unsigned char>& model, int threads);
  static domain::Result<std::unique_ptr<OnnxSession>, std::string> from_file(std::shared_ptr<const OnnxRuntime> runtime,
                                                                             const std::string& path, int threads);
  ~OnnxSession();
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }

  struct Int64Input {
    std::string name;
    std::vector<std::int64_t>* data;  // kept alive by the caller during the run
    std::vector<std::int64_t> shape;
  };
  // The runtime's own tensor, read in place (no copy); kept alive by `holder`.
  struct FloatOutput {
    std::vector<std::int64_t> shape;
    const float* data = nullptr;
    std::size_t count = 0;
    std::shared_ptr<void> holder;
  };
  // Runs the model on int64 inputs and gives its first float output named `output`.
  domain::Result<FloatOutput, std::string> run(const std::vector<Int64Input>& inputs, const std::string& output);

 private:
  explicit OnnxSession(std::shared_ptr<const OnnxRuntime> runtime) : runtime_(std::move(runtime)) {}
  domain::Result<void, std::string> read_names();

  std::shared_ptr<const OnnxRuntime> runtime_;
  ort::OrtEnv* env_ = nullptr;
  ort::OrtSession* session_ = nullptr;
  ort::OrtMemoryInfo* memory_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

}  // namespace tolvarek_desktop::services::ai
