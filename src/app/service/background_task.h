#pragma once
// Runs a piece of work on Qt's thread pool and hands its result to `done` on the
// GUI thread. `done` runs only while `owner` lives; the work must therefore hold
// what it needs by value or shared pointer, never through the owner.
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <utility>

namespace pixmerel::app {

template <typename Result>
void run_in_background(QObject* owner, std::function<Result()> work, std::function<void(Result)> done) {
  auto* watcher = new QFutureWatcher<Result>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)] {
    Result result = watcher->result();
    watcher->deleteLater();
    done(std::move(result));
  });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace pixmerel::app
