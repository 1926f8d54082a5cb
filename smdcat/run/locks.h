// SPDX-License-Identifier: MIT
// What the threads of one run share (see jobs.h for the run itself): which
// files opened, in the order of the files; the places of the readers; the
// pool of connections to a PostgreSQL server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef SMDCAT_POSTGRES
#include "destinations/postgres_sink.h"
#endif

namespace smdcat {

// Whether each file of a run could be opened. A table is the first of
// standard output, and so without the separation from the one before it,
// when no file before it opened; in a parallel run that is known only once
// the files before it have tried.
class OpenOrder {
  public:
    explicit OpenOrder(size_t files) : opened_(files, kUnknown) {}

    void set(size_t i, bool opened);
    // Waits until the files before i have tried to open.
    bool anyBefore(size_t i);

  private:
    static constexpr signed char kUnknown = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<signed char> opened_;
    size_t firstOpened_ = SIZE_MAX;
    size_t decided_ = 0;  // the files from the first whose outcome is known
};

// At most N files are read at once. A thread gives its place back early
// when what is left of its file's work waits for the disk.
class ReaderPlaces {
  public:
    explicit ReaderPlaces(unsigned n) : free_(n) {}
    void take();
    void giveBack();

  private:
    static bool& held();
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned free_;
};

#ifdef SMDCAT_POSTGRES
// Connections to the server, opened as the workers need them: one per
// worker at most, each file on one of them in its own transaction. When the
// server takes no more (a connection limit), the run goes on with those it
// has: a worker then waits for one to come back, and the limit is said
// once. A connection that comes back unusable (the server ended it, or an
// interruption left it in the middle of a statement) is opened anew, or
// dropped when that fails.
class ServerConnections {
  public:
    // first: the run's first connection (null: none yet); wanted: the workers.
    ServerConnections(PostgresSettings settings, std::unique_ptr<PostgresConnection> first,
                      unsigned wanted);
    // Null, with the reason in *error, when there is no connection to be
    // had: none can be opened and none is open, or the run is interrupted.
    std::unique_ptr<PostgresConnection> take(std::string* error);
    void giveBack(std::unique_ptr<PostgresConnection> c);

  private:
    const PostgresSettings settings_;
    const unsigned wanted_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PostgresConnection>> free_;
    unsigned open_ = 0;     // free or held by a worker
    unsigned opening_ = 0;  // being opened
    bool full_ = false;     // the server took no more: none is tried again
    std::string limit_;     // why it took no more
    bool said_ = false;
};
#else
class PostgresConnection {};
class ServerConnections {};
#endif

// A worker's connection for one file, given back when the file is done.
class ConnectionHold {
  public:
    explicit ConnectionHold(ServerConnections* pool);
    ~ConnectionHold();
    ConnectionHold(const ConnectionHold&) = delete;
    ConnectionHold& operator=(const ConnectionHold&) = delete;
    PostgresConnection* get() const { return connection_.get(); }
    const std::string& error() const { return error_; }

  private:
    ServerConnections* pool_;
    std::unique_ptr<PostgresConnection> connection_;
    std::string error_;
};

}  // namespace smdcat
