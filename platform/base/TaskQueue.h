#pragma once
// Work handed to the main thread (completions of disk and network work) or to the stand-in for the
// platform's UI thread. Posting is thread-safe; tasks run in the frame loop, in posting order.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class TaskQueue {
public:
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }
    // Until a task is waiting or the deadline passes; true when one is waiting.
    bool WaitUntilPosted(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); });
    }
    // Runs what was posted before the call; tasks posted meanwhile wait for the next run. A task
    // that throws is handed to onError and the rest of the batch still runs.
    size_t RunPending(const std::function<void(const std::string&)>& onError = {}) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(tasks_);
        }
        for (auto& t : batch) {
            try {
                t();
            } catch (const std::exception& ex) {
                if (!onError) throw;
                onError(ex.what());
            }
        }
        return batch.size();
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> tasks_;
};

} // namespace engine
