#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tolvarek_desktop::logging {

// Appends log lines to the daily file "app.log.<date>" from one background thread. Producers
// only ever take a short lock to put a line on a bounded queue; they never wait for the disk.
// A full queue drops the line and counts it; the writer then records how many lines were lost
// in the file itself ("log lines dropped"), so a gap in the log is visible.
class FileWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 16384;
  static constexpr std::chrono::milliseconds kIdleWake{20};

  // Starts the writer thread (throws std::system_error when it cannot be started).
  explicit FileWriter(std::filesystem::path dir, std::size_t capacity = kDefaultCapacity);
  ~FileWriter();

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // `utc_date` ("YYYY-MM-DD") picks the file; `line` has no trailing newline. False when dropped.
  bool push(std::string utc_date, std::string line);

  // Waits until everything pushed before the call is written (or the writer has stopped).
  void flush();
  // Writes what is queued, then ends the thread. Later pushes are dropped.
  void shutdown();

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Item {
    std::string date;
    std::string line;
  };
  void run();
  void write_line(const std::string& date, const std::string& line);
  void write_chunk(const std::string& date, const std::string& lines);

  const std::filesystem::path dir_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Item> queue_;
  std::uint64_t pushed_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t flush_requests_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t dropped_reported_ = 0;
  // Writer-thread state.
  int fd_ = -1;
  std::string open_date_;
  std::thread thread_;
};

// Keeps the file writer alive; destroying it writes what is queued and stops the thread.
class WriterGuard {
 public:
  WriterGuard() = default;
  explicit WriterGuard(std::shared_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&&) noexcept;
  ~WriterGuard();
  FileWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<FileWriter> writer_;
};

}  // namespace tolvarek_desktop::logging
