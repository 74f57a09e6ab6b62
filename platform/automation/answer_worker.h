// The endpoint's one helper thread: it builds deferred answers (queries too
// large to answer on the UI thread) from the snapshots they own, checks
// them, and wakes the UI thread, which sends them. Created and used by the
// server on the UI thread; only the jobs and results cross threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/deferred_answer.h"
#include "automation/dispatch.h"

namespace kova::automation {

class AnswerWorker {
 public:
  struct Job {
    std::uint64_t client = 0;  // the server's number for the client
    std::string id_json;
    std::shared_ptr<DeferredAnswer> answer;
  };
  struct Done {
    std::uint64_t client = 0;
    ReplyPieces reply;
  };

  // `wake_fd` (an eventfd the UI thread polls) is written after each result;
  // it must outlive the worker.
  explicit AnswerWorker(int wake_fd) : wake_fd_(wake_fd) {}
  // Ends the thread once the job at hand is done; jobs not started are
  // dropped (nobody is left to send them to).
  ~AnswerWorker();
  AnswerWorker(const AnswerWorker&) = delete;
  AnswerWorker& operator=(const AnswerWorker&) = delete;

  // The thread starts with the first job.
  void submit(Job job);
  std::vector<Done> take_done();

 private:
  void run();

  int wake_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool stop_ = false;
  std::thread thread_;
  // Worker thread only: the last answer checked and whether it was well
  // formed, so requests made on one snapshot check its text once.
  std::shared_ptr<DeferredAnswer> checked_;
  bool checked_well_formed_ = false;
};

}  // namespace kova::automation
