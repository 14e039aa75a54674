#include "shell/main_queue.hpp"

#include <glib.h>

namespace shell {

void MainQueue::post(Job job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (!schedule) return;
  // Always a new source on the default context, never a direct call: a post from the
  // main thread must not run the job inside the poster, and another thread must never
  // take the context over while the main loop is between iterations.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::drain_source, keep,
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

int MainQueue::drain_source(void* self) {
  (*static_cast<std::shared_ptr<MainQueue>*>(self))->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
    scheduled_ = false;
  }
  for (auto& job : batch) job();
}

void MainQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace shell
