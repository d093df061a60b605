/*
 * Moves log lines from the logging threads to daily files through a bounded queue and one writer
 * thread. push, flush and shutdown share the queue and its counters with run under mutex_, while
 * run does its disk work with the lock released. The file descriptor belongs to the writer thread
 * until that thread is joined.
 */
#include "logging/file_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace tolvarek_desktop::logging {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string utc_date(std::chrono::system_clock::time_point t);

// A capacity of 0 becomes 1, since otherwise push would refuse every line. The thread starts in
// the body, once all members are initialised.
FileWriter::FileWriter(std::filesystem::path dir, std::size_t capacity)
    : dir_(std::move(dir)), capacity_(capacity == 0 ? 1 : capacity) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "log-writer");
    run();
  });
}

// The join in shutdown must come before the close, because the writer may still be using fd_.
FileWriter::~FileWriter() {
  shutdown();
  if (fd_ >= 0) ::close(fd_);
}

bool FileWriter::push(std::string utc_date, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && queue_.size() < capacity_) {
      queue_.push_back({std::move(utc_date), std::move(line)});
      // Counts accepted lines only, so that done_ can catch up with it and flush can compare the
      // two.
      ++pushed_;
      // The writer wakes by itself every few milliseconds; waking it per line would cost the
      // logging thread a system call each time. Only a filling queue calls it early.
      if (queue_.size() == capacity_ / 2 + 1) wake_.notify_one();
      return true;
    }
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// With pushed_ at 7 and done_ at 5, this waits for done_ to reach 7; lines pushed meanwhile do not
// prolong the wait.
void FileWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = pushed_;
  ++flush_requests_;
  wake_.notify_one();
  written_.wait(lock, [&] { return done_ >= target || stopped_; });
}

void FileWriter::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // A thread cannot join itself, hence the id check. A repeated call finds the thread no longer
  // joinable.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void FileWriter::run() {
  std::deque<Item> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // A flush requested while the previous batch was being written is already in this count and
      // does not end the wait; the kIdleWake timeout then picks it up.
      const std::uint64_t flushes = flush_requests_;
      wake_.wait_for(lock, kIdleWake,
                     [&] { return stopping_ || flush_requests_ != flushes || queue_.size() > capacity_ / 2; });
      // Stopping alone is not enough to leave: a queue that still holds lines gets another round
      // first.
      if (queue_.empty() && stopping_) {
        stopped_ = true;
        written_.notify_all();
        return;
      }
      batch.swap(queue_);
    }
    // Consecutive lines of one day go out in one write.
    std::string chunk;
    for (size_t i = 0; i < batch.size(); ++i) {
      chunk += batch[i].line;
      chunk.push_back('\n');
      // The next line's date is compared before it is appended, so a chunk never mixes two days.
      if (i + 1 == batch.size() || batch[i + 1].date != batch[i].date || chunk.size() >= (1u << 20)) {
        write_chunk(batch[i].date, chunk);
        chunk.clear();
      }
    }
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != dropped_reported_) {
      const auto now = std::chrono::system_clock::now();
      // Into the file of the lines around the gap.
      write_line(batch.empty() ? utc_date(now) : batch.back().date,
                 "{\"timestamp\":\"" + rfc3339_utc(now) +
                     "\",\"level\":\"WARN\",\"fields\":{\"message\":\"log lines dropped\","
                     "\"dropped\":" +
                     std::to_string(dropped - dropped_reported_) + "},\"target\":\"telemetry\"}");
      dropped_reported_ = dropped;
    }
    {
      std::lock_guard lock(mutex_);
      // Lines count as done even when their write failed, so flush cannot hang on a broken disk.
      done_ += batch.size();
      written_.notify_all();
    }
    batch.clear();
  }
}

void FileWriter::write_line(const std::string& date, const std::string& line) { write_chunk(date, line + "\n"); }

void FileWriter::write_chunk(const std::string& date, const std::string& out) {
  if (fd_ < 0 || date != open_date_) {
    if (fd_ >= 0) ::close(fd_);
    const std::filesystem::path path = dir_ / ("app.log." + date);
    // Private to the user: these files live outside the encrypted vault.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;  // the line is lost; the next line tries again
    struct stat st {};
    // The mode given to open applies only to a file it creates. An existing file with 0644 has 044
    // left after the mask and is tightened here.
    if (::fstat(fd_, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd_, 0600);
    open_date_ = date;
  }
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd_);
      // The rest of this chunk is lost; -1 makes the next chunk reopen the file.
      fd_ = -1;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The writer held so far is stopped explicitly, since other owners of the shared pointer could
// keep it running.
WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
  if (this != &other) {
    if (writer_) writer_->shutdown();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

WriterGuard::~WriterGuard() {
  if (writer_) writer_->shutdown();
}

}  // namespace tolvarek_desktop::logging
