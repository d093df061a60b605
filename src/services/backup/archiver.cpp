/*
 * Packs a directory tree into a tar stream and compresses or decompresses such streams with zstd,
 * piece by piece through ByteSink callbacks. list_tree takes one snapshot of names and stats;
 * tar_size and write_tar must both work from that same list, because the computed size is promised
 * to ZstdFrameWriter before the first byte and checked in its finish. build_archive chains these
 * steps in memory, and decompress_archive reverses only the compression. Both zstd classes need
 * finish after the last write: the writer ends its frame there, and the reader detects a truncated
 * one.
 */
#include "services/backup/archiver.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

[[noreturn]] void fail_append(const std::string& detail) { throw BackupError("tar append: " + detail); }

// Warnings pass: ARCHIVE_WARN is -20, so -20 is accepted, while ARCHIVE_FAILED (-25) and
// ARCHIVE_FATAL (-30) throw.
void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) fail_append(archive_error_string(a) ? archive_error_string(a) : "archive error");
}

// Carries the sink into to_sink and the sink's exception back out, since an exception must not
// unwind through libarchive's C frames.
struct SinkState {
  const ByteSink* sink = nullptr;
  std::exception_ptr failure;
};

// libarchive's client callback: a failure of the sink is carried over the C library and thrown again.
la_ssize_t to_sink(archive*, void* client, const void* buffer, size_t length) {
  auto* state = static_cast<SinkState*>(client);
  try {
    (*state->sink)({static_cast<const unsigned char*>(buffer), length});
  } catch (...) {
    state->failure = std::current_exception();
    // A negative count tells libarchive that the write failed; write_items then rethrows the saved
    // exception.
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Adds `path` and, for a directory, everything below it. A parent comes before its children, as in
// "root", "root/a", "root/a/b", so unpacking meets a directory before its content.
void list_into(const fs::path& path, const std::string& name, std::vector<TarItem>& out) {
  TarItem item;
  item.name = name;
  item.source = path;
  // lstat describes a link itself, so a link to a directory is stored as a link and not entered; a
  // link back to a parent cannot cause endless recursion.
  if (lstat(path.c_str(), &item.st) != 0) fail_append(path.string() + ": " + std::strerror(errno));
  if (S_ISLNK(item.st.st_mode)) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) fail_append(path.string() + ": " + ec.message());
    item.link_target = target.string();
  }
  const bool dir = S_ISDIR(item.st.st_mode);
  out.push_back(std::move(item));
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) fail_append(path.string() + ": " + ec.message());
  for (const auto& entry : it) list_into(entry.path(), name + "/" + entry.path().filename().string(), out);
}

// Stores `item`'s bytes: exactly st_size of them, hashed as stored.
void append_data(archive* a, const TarItem& item, crypto::Sha256* digest, std::vector<unsigned char>& buffer) {
  const int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_append(item.source.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The size comes from the listing and is already in the tar header. A file that has grown since
  // is cut at that size, because extra bytes would not fit the entry.
  auto left = static_cast<std::uint64_t>(item.st.st_size);
  bool at_end = false;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t got = 0;
    // read may return less than asked, so the piece is filled before it is padded. Once the end is
    // seen, later rounds skip reading and store only zeros: a file listed with 10 bytes that now
    // has 6 gives those 6 and 4 zeros.
    while (!at_end && got < want) {
      const ssize_t n = ::read(fd, buffer.data() + got, want - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_append(item.source.string() + ": read error");
      }
      if (n == 0) at_end = true;
      got += static_cast<std::size_t>(n);
    }
    // A file cut short while it was read keeps the size its header gave, as zeros.
    std::memset(buffer.data() + got, 0, want - got);
    if (digest) digest->update({buffer.data(), want});
    if (archive_write_data(a, buffer.data(), want) < 0) fail_append(archive_error_string(a));
    left -= want;
  }
}

// Shared by the size count and the real write, so both produce the same headers. With `with_data`
// false the sink receives headers and the archive's end, but no file content.
void write_items(const std::vector<TarItem>& items, const ByteSink& sink, bool with_data,
                 std::vector<crypto::Sha256Digest>* digests) {
  // Declared before the archive so that it is destroyed after it: freeing an archive that was not
  // closed closes it, which can still call to_sink with this address.
  SinkState state{&sink, nullptr};
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) fail_append("out of memory");
  // Called ahead of libarchive's own result, so the caller sees the sink's original exception and
  // not a general tar error.
  auto rethrow = [&] {
    if (state.failure) std::rethrow_exception(state.failure);
  };
  auto checked = [&](int rc) {
    rethrow();
    check(a.get(), rc);
  };
  checked(archive_write_set_format_gnutar(a.get()));
  // Unblocked: every piece goes straight to the sink; with no padding of the last block the
  // bytes are those of any block size.
  checked(archive_write_set_bytes_per_block(a.get(), 0));
  checked(archive_write_set_bytes_in_last_block(a.get(), 1));
  checked(archive_write_open2(a.get(), &state, nullptr, to_sink, nullptr, nullptr));
  // One buffer of 1 MiB serves all the files; the pass without data reads nothing and needs none.
  std::vector<unsigned char> buffer(with_data ? (1u << 20) : 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TarItem& item = items[i];
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), item.name.c_str());
    archive_entry_copy_stat(entry.get(), &item.st);
    if (S_ISLNK(item.st.st_mode)) archive_entry_copy_symlink(entry.get(), item.link_target.c_str());
    const bool data = item.is_regular() && item.st.st_size > 0;
    // libarchive fills an entry up to its declared size with zeros when data is missing. Size 0
    // prevents that for headers alone, and for a directory, whose st_size may be 4096 though no
    // content follows.
    if (!item.is_regular() || !with_data) archive_entry_set_size(entry.get(), 0);
    checked(archive_write_header(a.get(), entry.get()));
    if (item.is_regular() && with_data) {
      std::optional<crypto::Sha256> digest;
      if (digests) digest.emplace();
      if (data) {
        // A failing sink makes append_data throw a general BackupError; the sink's own exception
        // takes its place when there is one.
        try {
          append_data(a.get(), item, digest ? &*digest : nullptr, buffer);
        } catch (const BackupError&) {
          rethrow();
          throw;
        }
      }
      rethrow();
      // Indexed like `items`. An empty regular file gets the digest of no bytes, while slots of
      // directories and links are left untouched.
      if (digests) (*digests)[i] = digest->finish();
    }
  }
  // Closing writes the end-of-archive blocks through the sink, so it can fail like any other write
  // and is checked here; the deleter would ignore the result.
  checked(archive_write_close(a.get()));
}

unsigned compression_threads(std::uint64_t size) {
  // Still one frame, compressed by a few threads: a large backup is otherwise bound by one core.
  const unsigned cores = std::thread::hardware_concurrency();
  // 0 means compression on the calling thread: it is chosen up to 8 MiB, on one core, or when the
  // core count is unknown (reported as 0). Above 8 MiB, 2 cores give 2 threads and 16 give 4.
  return size > (8u << 20) && cores > 1 ? std::min(4u, cores) : 0;
}

void collect_into(std::vector<unsigned char>& out, std::span<const unsigned char> piece) {
  out.insert(out.end(), piece.begin(), piece.end());
}

}  // namespace

std::vector<TarItem> list_tree(const fs::path& source, const std::string& root_name) {
  std::vector<TarItem> out;
  list_into(source, root_name, out);
  return out;
}

std::uint64_t tar_size(const std::vector<TarItem>& items) {
  // The headers as the writer makes them (sizes do not change a header's length), then the data
  // of each regular file in whole blocks.
  std::uint64_t total = 0;
  write_items(
      items, [&](std::span<const unsigned char> piece) { total += piece.size(); }, false, nullptr);
  // Rounds each file up to 512-byte blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
  // Together with the headers this must equal the byte count of write_tar, or ZstdFrameWriter
  // rejects the stream.
  for (const auto& item : items)
    if (item.is_regular()) total += (static_cast<std::uint64_t>(item.st.st_size) + 511) / 512 * 512;
  return total;
}

void write_tar(const std::vector<TarItem>& items, const ByteSink& sink, std::vector<crypto::Sha256Digest>* digests) {
  if (digests) digests->resize(items.size());
  write_items(items, sink, true, digests);
}

struct ZstdFrameWriter::Impl {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx{ZSTD_createCCtx(), ZSTD_freeCCtx};
  ByteSink sink;
  std::uint64_t expected = 0;
  std::uint64_t written = 0;
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;

  [[noreturn]] static void fail(size_t rc) {
    throw BackupError(std::string("zstd compress: ") + ZSTD_getErrorName(rc));
  }

  // Compresses what `in` has gathered and empties it. With ZSTD_e_continue the compressor may keep
  // data inside after taking all input; with ZSTD_e_end the loop runs until it reports 0 bytes
  // left, when the frame is complete.
  void drive(ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    while (true) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx.get(), &o, &input, mode);
      if (ZSTD_isError(left)) fail(left);
      if (o.pos > 0) sink({out.data(), o.pos});
      const bool consumed = input.pos == input.size;
      if (mode == ZSTD_e_end ? left == 0 : consumed) break;
    }
    // clear keeps the capacity, which write uses as its gathering limit.
    in.clear();
  }
};

ZstdFrameWriter::ZstdFrameWriter(std::uint64_t content_size, ByteSink sink) : impl_(std::make_unique<Impl>()) {
  if (!impl_->cctx) throw BackupError("zstd compress: out of memory");
  impl_->sink = std::move(sink);
  impl_->expected = content_size;
  size_t rc = ZSTD_CCtx_setParameter(impl_->cctx.get(), ZSTD_c_compressionLevel, 3);
  if (ZSTD_isError(rc)) Impl::fail(rc);
  // A library built without threads refuses the setting and compresses on this thread alone.
  if (const unsigned threads = compression_threads(content_size))
    (void)ZSTD_CCtx_setParameter(impl_->cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(threads));
  // The promised size goes into the frame header, where decompress_archive reads it to reserve its
  // output.
  rc = ZSTD_CCtx_setPledgedSrcSize(impl_->cctx.get(), content_size);
  if (ZSTD_isError(rc)) Impl::fail(rc);
  impl_->in.reserve(1u << 20);
  impl_->out.resize(1u << 20);
}

ZstdFrameWriter::~ZstdFrameWriter() = default;

// Three paths, with a capacity of 1 MiB: a 512-byte header is only gathered; a following piece of
// 1 MiB does not fit, so the header is compressed first to keep the order, and the piece then goes
// to the compressor without a copy; a smaller piece that did not fit starts a new gathering.
void ZstdFrameWriter::write(std::span<const unsigned char> data) {
  impl_->written += data.size();
  // Small pieces (tar headers) are gathered first: each call into the compressor has a cost.
  if (impl_->in.size() + data.size() <= impl_->in.capacity()) {
    impl_->in.insert(impl_->in.end(), data.begin(), data.end());
    if (impl_->in.size() == impl_->in.capacity()) impl_->drive(ZSTD_e_continue);
    return;
  }
  if (!impl_->in.empty()) impl_->drive(ZSTD_e_continue);
  if (data.size() < impl_->in.capacity()) {
    impl_->in.insert(impl_->in.end(), data.begin(), data.end());
    return;
  }
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  while (input.pos < input.size) {
    ZSTD_outBuffer o{impl_->out.data(), impl_->out.size(), 0};
    const size_t rc = ZSTD_compressStream2(impl_->cctx.get(), &o, &input, ZSTD_e_continue);
    if (ZSTD_isError(rc)) Impl::fail(rc);
    if (o.pos > 0) impl_->sink({impl_->out.data(), o.pos});
  }
}

// Must be called once after the last write. The destructor does not end the frame, so without this
// call the output stays incomplete.
void ZstdFrameWriter::finish() {
  if (impl_->written != impl_->expected) throw BackupError("zstd compress: Src size is incorrect");
  impl_->drive(ZSTD_e_end);
}

struct ZstdStreamReader::Impl {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds{ZSTD_createDStream(), ZSTD_freeDStream};
  ByteSink sink;
  std::vector<unsigned char> out;
  // The decoder's last result: 0 when a frame is fully decoded and flushed, otherwise more is
  // expected. It starts at 1 so that nothing counts as complete before any input.
  size_t last = 1;
  bool any = false;

  [[noreturn]] static void fail(size_t rc) {
    throw BackupError(std::string("zstd decompress: ") + ZSTD_getErrorName(rc));
  }
};

ZstdStreamReader::ZstdStreamReader(ByteSink sink) : impl_(std::make_unique<Impl>()) {
  if (!impl_->ds) throw BackupError("zstd decompress: out of memory");
  impl_->sink = std::move(sink);
  impl_->out.resize(ZSTD_DStreamOutSize());
}

ZstdStreamReader::~ZstdStreamReader() = default;

// Takes compressed bytes cut at any point; the decoder keeps its state between calls. Empty input
// returns early and leaves `last` and `any` as they are.
void ZstdStreamReader::write(std::span<const unsigned char> compressed) {
  if (compressed.empty()) return;
  impl_->any = true;
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  while (true) {
    ZSTD_outBuffer o{impl_->out.data(), impl_->out.size(), 0};
    impl_->last = ZSTD_decompressStream(impl_->ds.get(), &o, &in);
    if (ZSTD_isError(impl_->last)) Impl::fail(impl_->last);
    // A full output buffer can mean that more is waiting inside the decoder, so the loop goes on
    // even when all input is taken.
    if (o.pos > 0) impl_->sink({impl_->out.data(), o.pos});
    // All input taken and the decoder holds nothing more for now.
    if (in.pos == in.size && o.pos < o.size) break;
  }
}

void ZstdStreamReader::finish() {
  if (!impl_->any) throw BackupError("zstd decompress: empty input");
  // Flush what the decoder still holds for the last frame.
  while (impl_->last != 0) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    ZSTD_outBuffer o{impl_->out.data(), impl_->out.size(), 0};
    impl_->last = ZSTD_decompressStream(impl_->ds.get(), &o, &in);
    if (ZSTD_isError(impl_->last)) Impl::fail(impl_->last);
    // With no input left, a call that yields nothing while the frame is unfinished can make no
    // progress, so the input was cut short.
    if (o.pos == 0 && impl_->last != 0) throw BackupError("zstd decompress: truncated input");
    if (o.pos > 0) impl_->sink({impl_->out.data(), o.pos});
  }
}

std::vector<unsigned char> build_tar(const fs::path& source, const std::string& root_name) {
  const std::vector<TarItem> items = list_tree(source, root_name);
  std::vector<unsigned char> out;
  // Sized once: growing a buffer of a gigabyte by doubling copies it again and again.
  out.reserve(tar_size(items));
  write_tar(items, [&](std::span<const unsigned char> piece) { collect_into(out, piece); });
  return out;
}

std::vector<unsigned char> build_archive(const fs::path& source, const std::string& root_name) {
  const std::vector<TarItem> items = list_tree(source, root_name);
  const std::uint64_t size = tar_size(items);
  std::vector<unsigned char> out;
  // The worst-case compressed size, reserved so that `out` need not grow while pieces arrive.
  out.reserve(ZSTD_compressBound(size));
  // The writer takes the uncompressed tar size, and finish throws if write_tar delivered another
  // number of bytes.
  ZstdFrameWriter zstd(size, [&](std::span<const unsigned char> piece) { collect_into(out, piece); });
  write_tar(items, [&](std::span<const unsigned char> piece) { zstd.write(piece); });
  zstd.finish();
  return out;
}

std::vector<unsigned char> decompress_archive(std::span<const unsigned char> compressed) {
  std::vector<unsigned char> out;
  unsigned long long frame_size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  // The stated size only reserves memory; without one the output grows as pieces arrive.
  if (frame_size != ZSTD_CONTENTSIZE_ERROR && frame_size != ZSTD_CONTENTSIZE_UNKNOWN) out.reserve(frame_size);
  if (compressed.empty()) throw BackupError("zstd decompress: empty input");
  ZstdStreamReader reader([&](std::span<const unsigned char> piece) { collect_into(out, piece); });
  reader.write(compressed);
  // Needed even after all the input was written: a truncated frame is reported here.
  reader.finish();
  return out;
}

}  // namespace tolvarek_desktop::services::backup
