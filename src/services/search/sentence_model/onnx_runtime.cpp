/*
 * Opens the ONNX Runtime library at run time, copies the functions it needs out of the library's
 * table, and uses them to create sessions and run models. A session is opened in a fixed order:
 * environment, options, session, then read_names, which also creates the memory description that
 * run needs. Calls that can fail return a status, null for success, which take_error turns into
 * text and releases. Each session shares ownership of the runtime, because even its destructor
 * calls through the function table.
 */
#include "services/search/sentence_model/onnx_runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace tolvarek_desktop::services::ai {

namespace fs = std::filesystem;

namespace {

// Mirrors the start of the structure OrtGetApiBase points to; the members are found by position,
// so their order must not change.
struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// Fn is deduced from the member's declared type, so the index alone ties a member to its function.
// A wrong index still compiles and calls some other function through the wrong signature.
template <typename Fn>
void take_slot(Fn& fn, const void* const* table, std::size_t index) {
  fn = reinterpret_cast<Fn>(const_cast<void*>(table[index]));
}

// Gaps in the numbering are slots not used here. A member added to ort::Api stays null until it
// gets a line of its own.
void fill(ort::Api& a, const void* const* t) {
  take_slot(a.CreateStatus, t, 0);
  take_slot(a.GetErrorCode, t, 1);
  take_slot(a.GetErrorMessage, t, 2);
  take_slot(a.CreateEnv, t, 3);
  take_slot(a.CreateSession, t, 7);
  take_slot(a.CreateSessionFromArray, t, 8);
  take_slot(a.Run, t, 9);
  take_slot(a.CreateSessionOptions, t, 10);
  take_slot(a.SetIntraOpNumThreads, t, 24);
  take_slot(a.SessionGetInputCount, t, 30);
  take_slot(a.SessionGetOutputCount, t, 31);
  take_slot(a.SessionGetInputName, t, 36);
  take_slot(a.SessionGetOutputName, t, 37);
  take_slot(a.CreateTensorWithDataAsOrtValue, t, 49);
  take_slot(a.GetTensorMutableData, t, 51);
  take_slot(a.GetDimensionsCount, t, 61);
  take_slot(a.GetDimensions, t, 62);
  take_slot(a.GetTensorTypeAndShape, t, 65);
  take_slot(a.CreateCpuMemoryInfo, t, 69);
  take_slot(a.AllocatorFree, t, 76);
  take_slot(a.GetAllocatorWithDefaultOptions, t, 78);
  take_slot(a.ReleaseEnv, t, 92);
  take_slot(a.ReleaseStatus, t, 93);
  take_slot(a.ReleaseMemoryInfo, t, 94);
  take_slot(a.ReleaseSession, t, 95);
  take_slot(a.ReleaseValue, t, 96);
  take_slot(a.ReleaseTensorTypeAndShapeInfo, t, 99);
  take_slot(a.ReleaseSessionOptions, t, 100);
}

// The kernel's link gives the executable's full path whatever the working directory or argv[0]; an
// empty string means it could not be read.
std::string executable_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

domain::Result<std::shared_ptr<const OnnxRuntime>, std::string> OnnxRuntime::load() {
  const std::string dir = executable_dir();
  if (dir.empty()) return std::string("cannot find the executable's directory");
  return load_from(dir);
}

domain::Result<std::shared_ptr<const OnnxRuntime>, std::string> OnnxRuntime::load_from(const std::string& dir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const OnnxRuntime>> loaded;
  if (!fs::path(dir).is_absolute()) return std::string("ONNX Runtime directory is not absolute");
  const std::string path = (fs::path(dir) / "libonnxruntime.so.1").string();
  // Held from lookup to insertion, so two threads cannot both load the same path. Failures are not
  // stored, and a later call tries again.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in the middle
  // of a run; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return "cannot load ONNX Runtime: " + std::string(why ? why : path);
  }
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  const ApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(handle);
    return std::string("ONNX Runtime has no OrtGetApiBase");
  }
  const char* version = base->GetVersionString();
  // The slots are reached by bare index with signatures declared by hand, so the release must
  // match exactly.
  if (!version || std::string(version) != ort::kVersion) {
    // Copied before dlclose, since the version text lives inside the library.
    const std::string found = version ? version : "";
    dlclose(handle);
    return "ONNX Runtime " + found + " found, " + ort::kVersion + " expected";
  }
  const auto* table = static_cast<const void* const*>(base->GetApi(ort::kApiVersion));
  if (!table) {
    dlclose(handle);
    return std::string("ONNX Runtime does not serve API version 24");
  }
  std::shared_ptr<OnnxRuntime> runtime(new OnnxRuntime());
  fill(runtime->api_, table);
  runtime->version_ = version;
  // The handle is not kept and dlclose is not called after this point, so the copied function
  // pointers stay valid until the process ends.
  loaded[path] = runtime;
  return std::shared_ptr<const OnnxRuntime>(runtime);
}

// Callers read an empty string as success, so a failure without a message gets a fixed text. The
// message belongs to the status and is copied before the release.
std::string OnnxRuntime::take_error(ort::OrtStatus* status) const {
  if (!status) return {};
  const char* message = api_.GetErrorMessage(status);
  std::string text = message && *message ? message : "ONNX Runtime error";
  api_.ReleaseStatus(status);
  return text;
}

namespace {

// Env, options and names around one way of creating the session.
template <typename Create>
domain::Result<std::unique_ptr<OnnxSession>, std::string> open_session(std::unique_ptr<OnnxSession> s,
                                                                       const OnnxRuntime& runtime, int threads,
                                                                       ort::OrtEnv*& env, Create create) {
  const auto& api = runtime.api();
  // env refers to the session's own env_, so on an early return the destructor of s releases it.
  if (auto e = runtime.take_error(api.CreateEnv(ort::Warning, "tolvarek", &env)); !e.empty()) return e;
  ort::OrtSessionOptions* options = nullptr;
  if (auto e = runtime.take_error(api.CreateSessionOptions(&options)); !e.empty()) return e;
  // No return between here and the release of the options: a refused thread count skips create,
  // and both outcomes free them.
  std::string error = runtime.take_error(api.SetIntraOpNumThreads(options, threads));
  if (error.empty()) error = runtime.take_error(create(options));
  api.ReleaseSessionOptions(options);
  if (!error.empty()) return error;
  return s;
}

}  // namespace

domain::Result<std::unique_ptr<OnnxSession>, std::string> OnnxSession::from_bytes(
    std::shared_ptr<const OnnxRuntime> runtime, const std::vector<unsigned char>& model, int threads) {
  std::unique_ptr<OnnxSession> s(new OnnxSession(runtime));
  // Taken before the move empties s. The session object itself does not move, so open_session and
  // the callback can fill its fields through this pointer.
  OnnxSession* raw = s.get();
  auto opened = open_session(std::move(s), *runtime, threads, raw->env_, [&](ort::OrtSessionOptions* options) {
    return runtime->api().CreateSessionFromArray(raw->env_, model.data(), model.size(), options, &raw->session_);
  });
  if (!opened) return opened;
  if (auto names = raw->read_names(); !names) return names.error();
  return opened;
}

domain::Result<std::unique_ptr<OnnxSession>, std::string> OnnxSession::from_file(
    std::shared_ptr<const OnnxRuntime> runtime, const std::string& path, int threads) {
  std::unique_ptr<OnnxSession> s(new OnnxSession(runtime));
  OnnxSession* raw = s.get();
  auto opened = open_session(std::move(s), *runtime, threads, raw->env_, [&](ort::OrtSessionOptions* options) {
    return runtime->api().CreateSession(raw->env_, path.c_str(), options, &raw->session_);
  });
  if (!opened) return opened;
  if (auto names = raw->read_names(); !names) return names.error();
  return opened;
}

// The session goes before the environment it was created in. The null checks matter because a
// failed open destroys a session with only some fields set.
OnnxSession::~OnnxSession() {
  const auto& api = runtime_->api();
  if (memory_) api.ReleaseMemoryInfo(memory_);
  if (session_) api.ReleaseSession(session_);
  if (env_) api.ReleaseEnv(env_);
}

domain::Result<void, std::string> OnnxSession::read_names() {
  const auto& api = runtime_->api();
  ort::OrtAllocator* allocator = nullptr;
  if (auto e = runtime_->take_error(api.GetAllocatorWithDefaultOptions(&allocator)); !e.empty()) return e;
  auto names = [&](auto count_fn, auto name_fn, std::vector<std::string>& out) -> std::string {
    std::size_t count = 0;
    if (auto e = runtime_->take_error(count_fn(session_, &count)); !e.empty()) return e;
    for (std::size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      if (auto e = runtime_->take_error(name_fn(session_, i, allocator, &name)); !e.empty()) return e;
      // Copied first, because the library allocated the name and it is handed back to the same
      // allocator next.
      out.emplace_back(name ? name : "");
      (void)runtime_->take_error(api.AllocatorFree(allocator, name));
    }
    return {};
  };
  if (auto e = names(api.SessionGetInputCount, api.SessionGetInputName, inputs_); !e.empty()) return e;
  if (auto e = names(api.SessionGetOutputCount, api.SessionGetOutputName, outputs_); !e.empty()) return e;
  // run needs memory_ to describe the input buffers as CPU memory, so a session without it is not
  // handed out.
  return runtime_->take_error(api.CreateCpuMemoryInfo(ort::ArenaAllocator, ort::MemTypeDefault, &memory_)).empty()
             ? domain::Result<void, std::string>()
             : domain::Result<void, std::string>(std::string("cannot describe CPU memory"));
}

domain::Result<OnnxSession::FloatOutput, std::string> OnnxSession::run(const std::vector<Int64Input>& inputs,
                                                                       const std::string& output) {
  const auto& api = runtime_->api();
  std::vector<ort::OrtValue*> values;
  std::vector<const char*> names;
  auto release_all = [&] {
    for (auto* v : values) api.ReleaseValue(v);
  };
  for (const auto& in : inputs) {
    ort::OrtValue* value = nullptr;
    // The tensor wraps the caller's buffer without copying, so the vector must not be resized
    // before Run returns. The length is in bytes: a 2 by 5 batch has 10 ids, 80 bytes.
    auto e = runtime_->take_error(
        api.CreateTensorWithDataAsOrtValue(memory_, in.data->data(), in.data->size() * sizeof(std::int64_t),
                                           in.shape.data(), in.shape.size(), ort::Int64, &value));
    if (!e.empty()) {
      release_all();
      return e;
    }
    values.push_back(value);
    names.push_back(in.name.c_str());
  }
  const char* output_name = output.c_str();
  ort::OrtValue* result = nullptr;
  std::vector<const ort::OrtValue*> const_values(values.begin(), values.end());
  auto e = runtime_->take_error(
      api.Run(session_, nullptr, names.data(), const_values.data(), values.size(), &output_name, 1, &result));
  // Done before the error is looked at, so the input tensors are released on both outcomes.
  release_all();
  if (!e.empty()) return e;

  FloatOutput out;
  // The holder owns the result from here on, so the error returns below release it too. It keeps a
  // share of the runtime for the release call.
  out.holder = std::shared_ptr<void>(
      result, [runtime = runtime_](void* v) { runtime->api().ReleaseValue(static_cast<ort::OrtValue*>(v)); });
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  e = runtime_->take_error(api.GetTensorTypeAndShape(result, &info));
  // Each following step runs only while e is empty, so an error falls through to the release of
  // info instead of returning past it.
  std::size_t rank = 0;
  if (e.empty()) e = runtime_->take_error(api.GetDimensionsCount(info, &rank));
  if (e.empty()) {
    out.shape.resize(rank);
    e = runtime_->take_error(api.GetDimensions(info, out.shape.data(), rank));
  }
  if (info) api.ReleaseTensorTypeAndShapeInfo(info);
  void* data = nullptr;
  if (e.empty()) e = runtime_->take_error(api.GetTensorMutableData(result, &data));
  if (e.empty()) {
    out.count = 1;
    // A shape of {2, 5, 4} gives 40 floats; a negative dimension counts as 0, and rank 0 leaves 1,
    // a single value.
    for (auto d : out.shape) out.count *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
    out.data = static_cast<const float*>(data);
  }
  if (!e.empty()) return e;
  return out;
}

}  // namespace tolvarek_desktop::services::ai
