// Conversions a few at a time on threads of this process. Each conversion
// has an engine and a crosstalk bus of its own, so takes converted at once
// stay apart as they do one after the other.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace converter {

/// [worker thread] What a task does: answers its exit status and appends
/// what it reports to `report`.
using PoolTask = std::function<int(std::size_t task, std::string& report)>;
/// [calling thread] Called for each task in the order of the tasks (not of
/// their ends), with its exit status and report; `failure` says why a task
/// ended by an exception it did not catch, and is empty otherwise.
using PoolResult =
    std::function<void(std::size_t task, int status, const std::string& report, const std::string& failure)>;

/// Runs tasks 0..count-1 on at most `limit` threads, taking them in order,
/// and hands each result over as soon as it and those before it are done;
/// answers when every task has ended. The workers hold the program's
/// signals, so that its handler runs on the calling thread. If no thread can
/// be started, the tasks run one after another on the calling thread.
void runOnThreads(std::size_t count, int limit, const PoolTask& task, const PoolResult& result);

}  // namespace converter
