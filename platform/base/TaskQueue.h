#pragma once
// Work handed to the main thread (completions of disk and network work) or to the stand-in for the
// platform's UI thread. Posting is thread-safe; tasks run in the frame loop, in posting order.
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class TaskQueue {
public:
    void Post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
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
    std::vector<std::function<void()>> tasks_;
};

} // namespace engine
