#include "runtime/worker.h"

#include <pthread.h>

namespace tolvarek_desktop::runtime {

StoppableWorker::StoppableWorker(std::string name, std::function<void(std::stop_token)> body)
    : thread_([name = std::move(name), body = std::move(body)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body(stop);
      }) {}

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
