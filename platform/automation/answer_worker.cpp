/*
 * Runs deferred answers on a single thread that starts lazily. submit queues a job under the
 * mutex; run takes jobs in order, builds and checks each text outside the lock, appends the reply
 * to done_, and writes the eventfd so the UI thread calls take_done.
 */
#include "automation/answer_worker.h"

#include <unistd.h>

#include <exception>

namespace kova::automation {

AnswerWorker::~AnswerWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AnswerWorker::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
}

std::vector<AnswerWorker::Done> AnswerWorker::take_done() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void AnswerWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::shared_ptr<const std::string> text;
    try {
      text = job.answer->text();
    } catch (const std::exception&) {
      // A builder that failed (out of memory, say) is answered as malformed.
    }
    // Requests sharing one DeferredAnswer get the same text, so only a new answer pointer triggers
    // the well_formed_result scan; a null text is never scanned and becomes an error reply.
    if (text && job.answer != checked_) {
      checked_well_formed_ = well_formed_result(*text);
      checked_ = job.answer;
    }
    Done done{job.client, result_reply(job.id_json, text, text && checked_well_formed_)};
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(done));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }
}

}  // namespace kova::automation
