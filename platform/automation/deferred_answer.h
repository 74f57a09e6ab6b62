// A read-only answer too large to build on the UI thread. The UI thread
// takes an immutable snapshot of what the answer shows and hands it, inside
// the builder, to a DeferredAnswer; the endpoint builds the text on its own
// thread, at most once, and every request made on the same snapshot shares
// that one text.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kova::automation {

class DeferredAnswer {
 public:
  // `build` returns the answer's JSON text. It runs on whatever thread first
  // asks for the text, so it may use only what it owns (a snapshot captured
  // by value), never the application.
  explicit DeferredAnswer(std::function<std::string()> build) : build_(std::move(build)) {}

  // The text, built on the first call; every call returns the same text.
  std::shared_ptr<const std::string> text() {
    std::call_once(once_, [this] {
      text_ = std::make_shared<const std::string>(build_());
      build_ = nullptr;  // the snapshot is no longer needed
    });
    return text_;
  }

 private:
  std::once_flag once_;
  std::function<std::string()> build_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace kova::automation
