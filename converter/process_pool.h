// Conversions in child processes of their own, a few at a time, so that no
// conversion hears another's strokes through the crosstalk level that every
// instance in one process shares.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace converter {

/// What a task does in its worker: answers the worker's exit status and
/// appends what it reports to `report`.
using PoolTask = std::function<int(std::size_t task, std::string& report)>;
/// Called in the parent for each task, in the order of the tasks (not of
/// their ends), with the worker's exit status and report; `failure` says why
/// a worker could not start or did not end by itself, and is empty otherwise.
using PoolResult =
    std::function<void(std::size_t task, int status, const std::string& report, const std::string& failure)>;

/// Runs tasks 0..count-1, each in a worker process of its own, at most
/// `limit` at a time. A worker that ends by a signal counts as failed (status
/// 1), and the temporary files it leaves are removed. A worker ends when its
/// parent does.
void runInProcesses(std::size_t count, int limit, const PoolTask& task, const PoolResult& result);

/// [signal handler] Sends `signal` to every worker still running, waits until
/// each has ended and removes the temporary files any of them left, so that
/// nothing appears once the caller is gone. Does nothing outside a pool's run.
void stopWorkers(int signal);

}  // namespace converter
