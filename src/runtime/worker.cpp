#include "runtime/worker.h"

#include <pthread.h>

namespace tolvarek_desktop::runtime {

StoppableWorker::StoppableWorker(std::string name, std::function<void(std::stop_token)> body)
    : finished_(std::make_shared<Finished>()),
      thread_([name = std::move(name), body = std::move(body), finished = finished_](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Raised by a destructor so that every way out of the body counts as the end.
        struct Raise {
          Finished& f;
          ~Raise() {
            std::lock_guard lock(f.mutex);
            f.done = true;
            f.cv.notify_all();
          }
        } raise{*finished};
        // Moved out so that what the body holds (a vault handle above all) is gone before the end
        // is raised: whoever waits for the end may then reuse the files.
        auto run = std::move(body);
        run(stop);
      }) {}

bool StoppableWorker::wait_stopped(std::chrono::milliseconds timeout) const {
  if (!finished_) return true;
  std::unique_lock lock(finished_->mutex);
  return finished_->cv.wait_for(lock, timeout, [&] { return finished_->done; });
}

StoppableWorker::~StoppableWorker() {
  // A worker that nobody cancelled is stopped and joined; jthread does exactly that.
}

void StoppableWorker::request_stop() { thread_.request_stop(); }

void StoppableWorker::cancel_detached() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.detach();
}

void StoppableWorker::stop_and_join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace tolvarek_desktop::runtime
